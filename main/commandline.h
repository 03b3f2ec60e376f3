// The program without a window: `trevanix --read FILE ...` reads a capture
// as the window opens one and writes the log's text and the Exporters table;
// `--listen` does the same with what arrives, `--replay` sends a capture on.
// Every option is one row of CommandOptions(); --help prints that table.
#pragma once

#include "collector/endpointtext.h"
#include "decode/datagramselection.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the options asked for.
struct CommandLine {
    QString read;
    // --listen: the address (empty: every one) and port to listen on.
    bool listening = false;
    Endpoint listen;
    double durationSeconds = 0;  // 0: until a signal
    std::uint64_t datagrams = 0; // 0: no limit
    bool progress = false;
    std::vector<Endpoint> forward; // every received datagram goes on to these
    // --replay FILE --to HOST:PORT.
    QString replay;
    std::optional<Endpoint> to;
    double speed = 1;           // times the capture's own pace
    std::optional<double> rate; // datagrams a second instead; 0: at once
    std::uint64_t loops = 1;
    bool flow = false;
    bool v9ipfix = false;
    bool sflow = false;
    std::optional<std::uint16_t> port; // empty: every destination port
    QString output;                    // empty: standard output
    QString exporters;
    QString findings;
    std::optional<DatagramSelection> dump; // decode trees instead of the log
    QString json;                          // every record as JSON Lines
    bool jsonRecordsOnly = false;
    QString rates; // each stream's per-second buckets as CSV
    bool help = false;
    bool version = false;
};

struct CommandOption {
    std::string_view name;     // "--read"
    std::string_view argument; // "FILE"; empty for an option without one
    std::string_view help;
    // One of the options so marked is needed: what the run does.
    bool required = false;
    // Takes the option (with its argument) into `line`; returns why the
    // argument is not usable, or an empty text.
    std::function<std::string(CommandLine& line, std::string_view argument)> apply;
    // The options of what the run does that this one goes with, e.g.
    // "--read --listen"; empty: any.
    std::string_view modes = {};
};

const std::vector<CommandOption>& CommandOptions();

// "Usage: trevanix (--read FILE | --listen ...) [--flow] ...", from the table.
std::string UsageLine();
// The usage line, then one line per option with its help.
std::string HelpText();

// Exit statuses.
inline constexpr int kExitRead = 0;
inline constexpr int kExitCaptureFailed = 1;
inline constexpr int kExitBadUsage = 2;
// Read, and the exporter checks found at least one error (--findings).
inline constexpr int kExitErrorFindings = 3;

// Reads the options (without the program name). On bad usage returns nothing
// and sets `problem`.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments,
                                            std::string& problem);

// Whether the arguments ask for the program without a window: the first one
// is an option of ours ("--..."); Qt's own options have one dash.
bool WantsCommandLine(int argc, char** argv);

// Runs the command line (a QCoreApplication must exist) and returns the exit
// status. `out` and `err` are standard output and error; a progress line goes
// to `err` when `errIsTerminal`.
int RunCommandLine(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                   bool errIsTerminal);
