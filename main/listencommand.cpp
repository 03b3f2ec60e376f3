/*
 * Runs the collector without a window. Listen builds the forwarder, then WriteRunOutputs calls
 * listenInto with the output device. listenInto starts a CollectorControl with its consumers and
 * runs a Qt event loop until a stop signal, the duration timer or the datagram limit ends it. It
 * then stores the run's figures in tables for the outputs written afterwards. A failure to start
 * and a log write error leave listenInto as exceptions and become kExitCaptureFailed; otherwise
 * the findings decide the status.
 */
#include "main/listencommand.h"

#include "collector/bindaddress.h"
#include "collector/collectorcontrol.h"
#include "collector/datagramforwarder.h"
#include "collector/ratesrecorder.h"
#include "main/commandoutputs.h"
#include "main/stopsignals.h"
#include "report/logfile.h"
#include "report/textstreamlog.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <stdexcept>

namespace {

// The listener's failure to start, told as the window tells it.
class StartFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Counts the lines on their way to the log, for the progress line; with no
// log, only counts them (their text would go nowhere).
class CountingLog : public Log {
public:
    explicit CountingLog(Log* log) : log_(log) {}
    void Clear() override {
        if (log_)
            log_->Clear();
    }
    void AppendLines(std::string_view lines) override {
        if (log_)
            log_->AppendLines(lines);
    }
    // Only compact lines are counted; text passed to AppendLines adds nothing to Lines().
    void AppendCompact(const CompactLines& lines) override {
        lines_ += lines.lineCount;
        if (log_)
            log_->AppendCompact(lines);
    }
    std::uint64_t Lines() const { return lines_; }

private:
    Log* log_;
    std::uint64_t lines_ = 0;
};

// Counts the datagrams handled and says once when the limit is reached.
class DatagramCount : public netflow::MessageConsumer {
public:
    DatagramCount(std::uint64_t limit, std::function<void()> reached)
        : limit_(limit), reached_(std::move(reached)) {}
    void Consume(const netflow::DecodedMessage&) override {
        // fetch_add returns the old count, so the callback runs only for the datagram that makes
        // the count equal the limit; a limit of 0 never matches, since the new count is at least
        // 1.
        if (count_.fetch_add(1, std::memory_order_relaxed) + 1 == limit_)
            reached_();
    }
    std::uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

private:
    const std::uint64_t limit_;
    std::function<void()> reached_;
    std::atomic<std::uint64_t> count_{0};
};

// Sums the missed figure of every stream in the snapshot, for the progress line.
std::uint64_t Missed(const ExporterSnapshot& exporters) {
    std::uint64_t missed = 0;
    for (const StreamFigures& stream : exporters.streams)
        missed += stream.missed;
    return missed;
}

} // namespace

int Listen(const CommandLine& line, std::FILE* out, std::FILE* err) {
    std::unique_ptr<DatagramForwarder> forwarder;
    try {
        // The forwarder is built before anything binds, so a target that cannot be used fails the
        // run at once with kExitCaptureFailed.
        forwarder = std::make_unique<DatagramForwarder>(line.forward);
    } catch (const std::exception& error) {
        std::fprintf(err, "%s\n", error.what());
        return kExitCaptureFailed;
    }
    RunTables tables;
    // listenInto captures this by reference, so the consumer it points to when listenInto runs is
    // the one added.
    netflow::MessageConsumer* json = nullptr;
    const auto listenInto = [&](QIODevice& device) {
        LogTextWriter writer(device);
        TextStreamLog textLog(writer);
        // Lines for the null device are counted, not formatted: a CI job that
        // only wants the findings keeps up with a busier exporter.
        CountingLog log(WritesNowhere(device) ? nullptr : &textLog);
        CollectorControl control(log, SystemClockMs, DateTimeText::System);
        QEventLoop loop;
        const auto stop = [&loop] {
            loop.quit();
        };
        // Counted on the listener thread; the loop ends on this one.
        DatagramCount datagrams(line.datagrams, [&loop] {
            // reached_ runs on the listener thread, so the quit is queued to the loop's own thread
            // rather than called there.
            QMetaObject::invokeMethod(
                &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        control.AddConsumer(datagrams);
        if (!forwarder->Empty())
            control.AddConsumer(*forwarder);
        if (json)
            control.AddConsumer(*json);
        std::optional<RatesRecorder> recorder;
        if (!line.rates.isEmpty())
            recorder.emplace(control);
        // While stopSignals exists, SIGINT or SIGTERM end the loop through stop.
        const StopSignals stopSignals(stop);
        const std::string address =
            line.listen.host.empty() ? kEveryLocalAddress : line.listen.host;
        try {
            control.Start(address, line.listen.port,
                          line.flow ? ReportView::Flow : ReportView::Packet,
                          {.decodeV9Ipfix = line.v9ipfix,
                           .decodeSflow = line.sflow,
                           .datagramLimit = line.datagrams});
        } catch (const std::runtime_error& error) {
            // Wrapped in its own type so that the outer catch can tell a failure to start from
            // other runtime errors raised while the outputs are written.
            throw StartFailure(error.what());
        }
        if (line.progress) {
            // Said once bound, so that a script knows when to start sending.
            const Endpoint bound{address, std::uint16_t(control.LocalPort())};
            std::fprintf(err, "Listening on %s\n", bound.Text().c_str());
            std::fflush(err);
        }
        QTimer duration;
        if (line.durationSeconds > 0) {
            duration.setSingleShot(true);
            duration.setTimerType(Qt::PreciseTimer);
            QObject::connect(&duration, &QTimer::timeout, stop);
            // Seconds to whole milliseconds, rounded: 2.5 gives 2500 ms.
            duration.start(std::chrono::milliseconds(std::llround(line.durationSeconds * 1000)));
        }
        QTimer progress;
        if (line.progress) {
            QObject::connect(&progress, &QTimer::timeout, [&] {
                std::fprintf(err, "%llu datagrams, %llu lines, %llu missed, %zu findings%s\n",
                             static_cast<unsigned long long>(datagrams.Count()),
                             static_cast<unsigned long long>(log.Lines()),
                             static_cast<unsigned long long>(Missed(control.ExportersSnapshot())),
                             control.FindingsSnapshot().size(),
                             ForwardingText(forwarder->Figures()).c_str());
                std::fflush(err);
            });
            progress.start(1000);
        }
        QTimer hostDrops; // this computer's drops per second, for --rates
        if (recorder) {
            // Host drops are sampled once a second while running and once more after Stop, so the
            // last part of the run is recorded too.
            QObject::connect(&hostDrops, &QTimer::timeout,
                             [&recorder] { recorder->NoteHostDrops(SystemClockMs()); });
            hostDrops.start(1000);
        }
        loop.exec();
        // Stopped before the log check and the snapshots, so tables hold the figures of the
        // finished run.
        control.Stop();
        if (recorder)
            recorder->NoteHostDrops(SystemClockMs());
        // A failed write of the log text ends the run with the log's own message.
        if (!textLog.Error().empty())
            throw LogSaveError(textLog.Error());
        writer.Finish();
        tables = {control.ExportersSnapshot(), control.FindingsSnapshot(),
                  control.DroppedDatagrams(), recorder ? recorder->Csv() : std::string()};
    };
    try {
        // Both catches print the message and return kExitCaptureFailed; any other exception passes
        // out of Listen.
        WriteRunOutputs(line, out, WithJsonLines(line, json, listenInto, tables), tables);
    } catch (const StartFailure& error) {
        std::fprintf(err, "%s\n", error.what());
        return kExitCaptureFailed;
    } catch (const LogSaveError& error) {
        std::fprintf(err, "%s\n", error.what());
        return kExitCaptureFailed;
    }
    if (!forwarder->Empty()) {
        const std::vector<ForwardFigures> figures = forwarder->Figures();
        // Counted and said; what was received is whole all the same.
        std::fprintf(err, "This computer: %s\n", ForwardingText(figures).substr(2).c_str());
    }
    // With no failure, the findings decide the status as --findings asks.
    return FindingsExitStatus(line, tables.findings);
}
