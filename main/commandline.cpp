/*
 * Parses the command line against one table of options. Each entry gives an argument name, help
 * text, whether the option picks the run's mode, and which modes it may go with; UsageLine and
 * HelpText are built from the same table. ParseCommandLine fills a CommandLine through each
 * option's apply function and checks that exactly one mode option was given. RunCommandLine
 * dispatches to listening, replaying or Read. Read replays a capture through a collector whose log
 * is written as text on a writing thread, then writes the tables and picks the exit status.
 */
#include "main/commandline.h"

#include "capture/capturereader.h"
#include "collector/capturereplay.h"
#include "collector/collectorcontrol.h"
#include "collector/ratesrecorder.h"
#include "exporters/exportertable.h"
#include "findings/findinglog.h"
#include "findings/findingtext.h"
#include "main/commandoutputs.h"
#include "main/dumpcommand.h"
#include "main/listencommand.h"
#include "main/maker.h"
#include "main/replaycommand.h"
#include "report/linebatch.h"
#include "report/logfile.h"
#include "report/textstreamlog.h"
#include "report/textwritingthread.h"

#include <QFile>

#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <set>

namespace {

// A modes string: the option may go with either --read or --listen. ParseCommandLine matches it
// word by word.
constexpr std::string_view kReadOrListen = "--read --listen";

// Notes the arrival time of the datagram being replayed, for the time column
// of its lines.
struct ArrivalTime : netflow::MessageConsumer {
    // Holds the arrival time of the last message consumed. The line batch below reads `ms` as its
    // clock.
    void Consume(const netflow::DecodedMessage& message) override { ms = message.arrivalMs; }
    std::int64_t ms = 0;
};

std::string TakeFile(QString& into, std::string_view argument) {
    if (argument.empty())
        return "the file name is empty";
    // The argument is taken as the local 8-bit encoding, the way the system passes file names.
    into = QString::fromLocal8Bit(argument.data(), qsizetype(argument.size()));
    return {};
}

std::string TakePort(std::optional<std::uint16_t>& into, std::string_view argument) {
    unsigned value = 0;
    // from_chars takes no sign for an unsigned value, so "-1" fails. The end check rejects
    // "2055x". The range check rejects "70000", which parses but is too large.
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), value);
    if (error != std::errc() || end != argument.data() + argument.size() || value > 65535)
        return "the port must be a number from 0 to 65535";
    into = static_cast<std::uint16_t>(value);
    return {};
}

std::string TakeEndpoint(Endpoint& into, std::string_view argument, bool hostOptional) {
    return ParseEndpoint(argument, into, hostOptional);
}

// A number above 0 (`zeroAllowed`: or 0), decimals allowed.
std::string TakeNumber(double& into, std::string_view argument, bool zeroAllowed) {
    double value = 0;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), value);
    // from_chars accepts "inf" and "nan" for a double, so isfinite rejects them, while "1e3"
    // passes as 1000. "0" passes only with `zeroAllowed`.
    if (argument.empty() || error != std::errc() || end != argument.data() + argument.size() ||
        !std::isfinite(value) || value < 0 || (value == 0 && !zeroAllowed))
        return zeroAllowed ? "give a number, 0 or more" : "give a number above 0";
    into = value;
    return {};
}

std::string TakeCount(std::uint64_t& into, std::string_view argument) {
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), value);
    // A value beyond the 64-bit range makes from_chars report an error, so it is refused, not
    // wrapped.
    if (argument.empty() || error != std::errc() || end != argument.data() + argument.size() ||
        value == 0)
        return "give a whole number above 0";
    into = value;
    return {};
}

// Shows how far reading is, on one line that it rewrites.
class ProgressLine {
public:
    ProgressLine(std::FILE* err, bool shown, std::uint64_t fileBytes)
        : err_(err), shown_(shown && fileBytes > 0), fileBytes_(fileBytes) {}
    ~ProgressLine() {
        // Overwrites the progress text with spaces and returns to column 0, but only if something
        // was printed.
        if (shown_ && percent_ >= 0)
            std::fputs("\r                        \r", err_);
    }

    void Show(std::uint64_t bytesRead) {
        if (!shown_)
            return;
        const int percent = static_cast<int>(bytesRead * 100 / fileBytes_);
        // The line is redrawn only when the whole percentage changes, so at most 101 times
        // whatever the file size.
        if (percent == percent_)
            return;
        percent_ = percent;
        std::fprintf(err_, "\rReading: %d%%", percent);
        std::fflush(err_);
    }

private:
    std::FILE* err_;
    bool shown_;
    std::uint64_t fileBytes_;
    int percent_ = -1;
};

// The --read mode: opens the capture, runs --dump on it when asked, and otherwise writes the log
// and tables. Open errors are reported before any output and return kExitCaptureFailed.
int Read(const CommandLine& line, std::FILE* out, std::FILE* err, bool errIsTerminal) {
    std::unique_ptr<CaptureReader> reader;
    try {
        reader = std::make_unique<CaptureReader>(line.read, line.port);
    } catch (const CaptureError& error) {
        std::fprintf(err, "%s\n", error.what());
        return kExitCaptureFailed;
    } catch (const std::exception& error) {
        // Out of memory or the like while opening: said, not a crash.
        std::fprintf(err, "%s: %s\n", qPrintable(line.read), error.what());
        return kExitCaptureFailed;
    }
    if (line.dump)
        return RunDump(*reader, *line.dump, out, err);
    ReplayOutcome outcome;
    RunTables tables;
    netflow::MessageConsumer* json = nullptr;
    const auto readInto = [&](QIODevice& device) {
        // The whole capture's text is written once and not read back.
        LogTextWriter writer(device, LogTextWriter::Caching::Uncached);
        TextStreamLog log(writer); // takes the header
        // Without a log to keep them, the lines' text is made at once, as a
        // saved log file holds it, and goes straight to the file: nothing is
        // made compact only to be made text again, nor copied to end in CR LF.
        // The capture's time, as in the window's lines.
        ArrivalTime lineTime;
        // The batch's clock is the arrival time of the datagram being replayed, not the wall
        // clock, so the time column shows capture time.
        LineBatch lines([&lineTime] { return lineTime.ms; }, DateTimeText::System(),
                        LineBreak::CrLf);
        CollectorControl control(log, SystemClockMs, DateTimeText::System);
        control.AddConsumer(lineTime); // before the report
        if (json)
            control.AddConsumer(*json);
        std::optional<RatesRecorder> recorder;
        // The recorder is built only for --rates; otherwise the tables get an empty CSV.
        if (!line.rates.isEmpty())
            recorder.emplace(control);
        control.StartReplay(
            line.flow ? ReportView::Flow : ReportView::Packet,
            {.decodeV9Ipfix = line.v9ipfix, .decodeSflow = line.sflow, .lines = &lines});
        // Destroyed at the end of the lambda, after the writing thread has finished, which clears
        // the progress line.
        ProgressLine progress(err, errIsTerminal, reader->FileBytes());
        // This thread reads and reports; the file is written on another.
        std::atomic<bool> cancel{false};
        {
            TextWritingThread writing(writer);
            // Hands the batch's filled text to the writing thread, and gives what Post returns
            // back to the batch.
            const auto post = [&] {
                if (!lines.Empty())
                    lines.Give(writing.Post(lines.Take()));
            };
            outcome = ReplayCapture(*reader, control, cancel, [&](std::uint64_t bytesRead) {
                progress.Show(bytesRead);
                // Text goes to the writing thread in blocks of at least kBlockBytes, checked from
                // the progress callback.
                if (lines.Bytes() >= TextWritingThread::kBlockBytes)
                    post();
                if (writing.Failed())
                    cancel = true; // nothing more can be written
            });
            // Posts the last, partial block before Finish waits for the thread.
            post();
            if (const std::string error = writing.Finish(); !error.empty())
                throw LogSaveError(error);
        }
        control.Stop();
        // Errors the log met on its own, such as writing the header, end the run the same way.
        if (!log.Error().empty())
            throw LogSaveError(log.Error());
        writer.Finish();
        // The snapshots are taken after Stop, so they cover the whole capture.
        tables = {control.ExportersSnapshot(), control.FindingsSnapshot(),
                  control.DroppedDatagrams(), recorder ? recorder->Csv() : std::string()};
    };
    try {
        // A LogSaveError from readInto passes through WriteRunOutputs to this catch.
        WriteRunOutputs(line, out, WithJsonLines(line, json, readInto, tables), tables);
    } catch (const LogSaveError& error) {
        std::fprintf(err, "%s\n", error.what());
        return kExitCaptureFailed;
    }
    // Skipped counts are printed even when the run succeeds, after the outputs are written.
    if (const std::string skipped = ReplaySkippedText(outcome.counts); !skipped.empty())
        std::fprintf(err, "Left out: %s.\n", skipped.c_str());
    if (!outcome.error.empty()) {
        std::fprintf(err, "%s\n", outcome.error.c_str());
        return kExitCaptureFailed;
    }
    // With the replay done, the exit status depends on the findings written for --findings.
    return FindingsExitStatus(line, tables.findings);
}

} // namespace

const std::vector<CommandOption>& CommandOptions() {
    // A function-local static, built on first use. Field order: name, argument, help, whether it
    // is a mode, apply function, and the modes it may go with; an empty modes string means no
    // restriction.
    static const std::vector<CommandOption> options = {
        {"--read", "FILE", "read a pcap or pcapng capture as the window's File, Open Capture does",
         true,
         [](CommandLine& l, std::string_view a) {
             return TakeFile(l.read, a);
         }},
        {"--listen", "[ADDRESS]:PORT",
         "listen as the window does (IPv6 in brackets; no address: every one)", true,
         [](CommandLine& l, std::string_view a) {
             // RunCommandLine decides on `listening`, not on the endpoint.
             l.listening = true;
             return TakeEndpoint(l.listen, a, true);
         }},
        {"--replay", "FILE", "send a capture's datagrams to --to, one socket per exporter", true,
         [](CommandLine& l, std::string_view a) {
             return TakeFile(l.replay, a);
         }},
        {"--flow", "", "the flow view: one line per flow record (default: one per datagram)", false,
         [](CommandLine& l, std::string_view) { return (l.flow = true, std::string()); },
         kReadOrListen},
        {"--v9ipfix", "", "the flow view decodes NetFlow v9 and IPFIX too", false,
         [](CommandLine& l, std::string_view) { return (l.v9ipfix = true, std::string()); },
         kReadOrListen},
        {"--sflow", "", "decode sFlow v5: agents, their checks and, in the flow view, samples",
         false, [](CommandLine& l, std::string_view) { return (l.sflow = true, std::string()); },
         kReadOrListen},
        {"--port", "N", "only datagrams to UDP port N (default: every port)", false,
         [](CommandLine& l, std::string_view a) { return TakePort(l.port, a); }, "--read"},
        {"--output", "FILE", "write the log's text to FILE (default: standard output)", false,
         [](CommandLine& l, std::string_view a) { return TakeFile(l.output, a); }, kReadOrListen},
        {"--exporters", "FILE", "write the Exporters table to FILE as CSV", false,
         [](CommandLine& l, std::string_view a) { return TakeFile(l.exporters, a); },
         kReadOrListen},
        {"--findings", "FILE",
         "write the exporter findings to FILE as CSV; exit status 3 when any is an error", false,
         [](CommandLine& l, std::string_view a) { return TakeFile(l.findings, a); }, kReadOrListen},
        {"--duration", "SECONDS", "--listen ends after SECONDS", false,
         [](CommandLine& l, std::string_view a) { return TakeNumber(l.durationSeconds, a, false); },
         "--listen"},
        {"--datagrams", "N", "--listen ends after N datagrams", false,
         [](CommandLine& l, std::string_view a) { return TakeCount(l.datagrams, a); }, "--listen"},
        {"--forward", "HOST:PORT",
         "--listen sends every datagram on to HOST:PORT, unchanged (repeatable)", false,
         [](CommandLine& l, std::string_view a) {
             Endpoint target;
             std::string why = TakeEndpoint(target, a, false);
             // --forward may be repeated: each valid target is appended, and an invalid one
             // returns its reason.
             if (why.empty())
                 l.forward.push_back(std::move(target));
             return why;
         },
         "--listen"},
        {"--to", "HOST:PORT", "where --replay sends", false,
         [](CommandLine& l, std::string_view a) { return TakeEndpoint(l.to.emplace(), a, false); },
         "--replay"},
        {"--speed", "X", "--replay at X times the capture's pace (default: 1)", false,
         [](CommandLine& l, std::string_view a) { return TakeNumber(l.speed, a, false); },
         "--replay"},
        {"--rate", "N", "--replay at N datagrams a second instead; 0: as fast as it can", false,
         [](CommandLine& l, std::string_view a) { return TakeNumber(l.rate.emplace(), a, true); },
         "--replay"},
        {"--loop", "N", "--replay the capture N times (default: 1)", false,
         [](CommandLine& l, std::string_view a) { return TakeCount(l.loops, a); }, "--replay"},
        {"--progress", "", "--listen and --replay: a status line a second on standard error", false,
         [](CommandLine& l, std::string_view) { return (l.progress = true, std::string()); },
         "--listen --replay"},
        {"--dump", "N[,M...]",
         "write the decode trees of datagrams N, M... (or a range N-M) instead of the log; "
         "exit status 2 when one is not in the capture",
         false,
         [](CommandLine& l, std::string_view a) {
             std::string problem;
             // A non-empty `problem` from Parse fails the option.
             l.dump = DatagramSelection::Parse(a, problem);
             return problem;
         },
         "--read"},
        {"--json", "FILE", "write every record, template event and finding to FILE as JSON Lines",
         false, [](CommandLine& l, std::string_view a) { return TakeFile(l.json, a); },
         kReadOrListen},
        {"--json-records-only", "", "with --json: the data and options records alone", false,
         [](CommandLine& l, std::string_view) { return (l.jsonRecordsOnly = true, std::string()); },
         kReadOrListen},
        {"--rates", "FILE",
         "write each stream's records, datagrams, missed records and clock offset per second of "
         "the capture's time to FILE as CSV",
         false, [](CommandLine& l, std::string_view a) { return TakeFile(l.rates, a); },
         kReadOrListen},
        {"--help", "", "show this help and exit", false,
         [](CommandLine& l, std::string_view) {
             return (l.help = true, std::string());
         }},
        {"--version", "", "show the version and exit", false,
         [](CommandLine& l, std::string_view) {
             return (l.version = true, std::string());
         }},
    };
    return options;
}

std::string UsageLine() {
    constexpr std::string_view kStart = "Usage: trevanix";
    // Required options form an alternation that is inserted after kStart, giving "Usage: trevanix
    // (--read FILE | --listen [ADDRESS]:PORT | --replay FILE) [--flow] ...".
    std::string usage(kStart);
    std::string modes;
    for (const CommandOption& option : CommandOptions()) {
        if (option.name == "--help" || option.name == "--version")
            continue;
        std::string word(option.name);
        if (!option.argument.empty())
            word += ' ' + std::string(option.argument);
        if (!option.required)
            usage += " [" + word + ']';
        else
            modes += (modes.empty() ? "" : " | ") + word;
    }
    usage.insert(kStart.size(), " (" + modes + ')');
    return usage;
}

std::string HelpText() {
    std::string text = UsageLine() +
                       "\n\nReads a capture or listens without a window and writes the log's "
                       "text (CR LF lines,\nheader first); --listen ends on --duration, "
                       "--datagrams, SIGINT or SIGTERM.\n--replay sends a capture to a "
                       "collector instead.\n\n";
    for (const CommandOption& option : CommandOptions()) {
        std::string left = "  " + std::string(option.name);
        if (!option.argument.empty())
            left += ' ' + std::string(option.argument);
        // Pads the left column to 22 characters, with at least 2 spaces after it. "  --flow"
        // becomes 22 characters, and "  --json-records-only", at 21, becomes 23.
        left.resize(std::max<std::size_t>(left.size() + 2, 22), ' ');
        text += left + std::string(option.help) + '\n';
    }
    text += "\nExit status: 0 done, 1 the capture, the socket, a send or a file failed, 2 bad\n"
            "usage or a --dump datagram not in the capture, 3 done and --findings found at\n"
            "least one error.\n";
    return text;
}

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments,
                                            std::string& problem) {
    CommandLine line;
    std::set<std::string_view> given;
    const std::vector<CommandOption>& options = CommandOptions();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view name = arguments[i];
        std::optional<std::string_view> inlineValue;
        // Accepts both "--port=2055" and "--port 2055". The split is at the first '='.
        if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
            inlineValue = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const auto option = std::find_if(options.begin(), options.end(),
                                         [name](const CommandOption& o) { return o.name == name; });
        if (option == options.end()) {
            problem = "unknown option " + arguments[i];
            return std::nullopt;
        }
        std::string_view value;
        if (!option->argument.empty()) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken as the value even if it starts with "--": "--output
                // --flow" names the file "--flow".
                value = arguments[++i];
            } else {
                problem = std::string(name) + " needs " + std::string(option->argument);
                return std::nullopt;
            }
        } else if (inlineValue) {
            problem = std::string(name) + " takes no value";
            return std::nullopt;
        }
        // `given` keeps each name once. A repeated option runs apply again, so a later value
        // overwrites an earlier one, while --forward appends.
        given.insert(option->name);
        if (std::string why = option->apply(line, value); !why.empty()) {
            problem = std::string(name) + ": " + why;
            return std::nullopt;
        }
    }
    // --help and --version skip every mode check.
    if (line.help || line.version)
        return line;
    // Exactly one option says what the run does; the others must go with it.
    std::string mode, modes;
    for (const CommandOption& option : options) {
        if (!option.required)
            continue;
        modes += (modes.empty() ? "" : ", ") + std::string(option.name);
        if (given.contains(option.name)) {
            if (!mode.empty()) {
                // Modes are checked in table order, so the message names the earlier one first.
                problem = mode + " and " + std::string(option.name) + " do not go together";
                return std::nullopt;
            }
            mode = option.name;
        }
    }
    if (mode.empty()) {
        problem = "one of " + modes + " is needed";
        return std::nullopt;
    }
    for (const CommandOption& option : options) {
        if (!option.modes.empty() && given.contains(option.name) &&
            (' ' + std::string(option.modes) + ' ').find(' ' + mode + ' ') == std::string::npos) {
            problem = std::string(option.name) + " does not go with " + mode;
            return std::nullopt;
        }
    }
    // These checks run after the mode checks, so they only see lines that already have a valid
    // mode.
    if (!line.replay.isEmpty() && !line.to) {
        problem = "--replay needs --to HOST:PORT";
        return std::nullopt;
    }
    if (line.v9ipfix && !line.flow) {
        problem = "--v9ipfix needs --flow";
        return std::nullopt;
    }
    return line;
}

bool WantsCommandLine(int argc, char** argv) {
    // Any first argument starting with "--" selects the command line instead of the window.
    return argc > 1 && std::string_view(argv[1]).starts_with("--");
}

int RunCommandLine(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                   bool errIsTerminal) {
    std::string problem;
    const std::optional<CommandLine> line = ParseCommandLine(arguments, problem);
    if (!line) {
        std::fprintf(err, "trevanix: %s\n%s\n", problem.c_str(), UsageLine().c_str());
        return kExitBadUsage;
    }
    if (line->help) {
        std::fputs(HelpText().c_str(), out);
        // --help and --version return kExitRead, the same status as a finished read.
        return kExitRead;
    }
    if (line->version) {
        std::fprintf(out, "%s\n", kProgramVersionLine.toStdString().c_str());
        return kExitRead;
    }
    // --listen is checked before --replay, and --read is what remains once the mode checks have
    // passed.
    if (line->listening)
        return Listen(*line, out, err);
    if (!line->replay.isEmpty())
        return Replay(*line, err);
    return Read(*line, out, err, errIsTerminal);
}
