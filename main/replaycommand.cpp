/*
 * Runs a capture replay from the command line. It installs SIGINT and SIGTERM handling that only
 * sets a cancel flag, then hands the capture, target, pace and pass count to SendCapture. When
 * asked, it writes progress lines to err at most once a second. Afterwards it reports the final
 * counts, prints any error text and turns the outcome into the exit status.
 */
#include "main/replaycommand.h"

#include "collector/capturesender.h"
#include "main/stopsignals.h"

#include <chrono>

int Replay(const CommandLine& line, std::FILE* err) {
    std::atomic<bool> cancel{false};
    // A signal only stops the sending, so the counts are still told.
    const StopSignals stopSignals(cancel);
    const auto report = [err](const char* prefix, const SendProgress& p) {
        std::fprintf(err, "%s%llu datagrams sent from %zu sockets, pass %llu", prefix,
                     static_cast<unsigned long long>(p.datagrams), p.sockets,
                     static_cast<unsigned long long>(p.pass));
        if (p.skipped > 0)
            std::fprintf(err, ", %llu not NetFlow, IPFIX or sFlow left out",
                         static_cast<unsigned long long>(p.skipped));
        std::fputc('\n', err);
        std::fflush(err);
    };
    // The deadline moves on by one second from its own value, not from now, so reports stay on a
    // one-second grid. After a three-second gap between callbacks, the next three callbacks each
    // report.
    auto nextReport = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const SendOutcome outcome =
        SendCapture(line.replay, *line.to, {.speed = line.speed, .rate = line.rate}, line.loops,
                    cancel, [&](const SendProgress& progress) {
                        if (!line.progress || std::chrono::steady_clock::now() < nextReport)
                            return;
                        nextReport += std::chrono::seconds(1);
                        report("", progress);
                    });
    // A cancelled run reports its counts even without progress enabled; a run that completes
    // reports them only with it.
    if (outcome.cancelled)
        report("Stopped: ", outcome.progress);
    else if (line.progress)
        report("Done: ", outcome.progress);
    // The error is printed after the counts, and it decides the status even when the run was
    // cancelled.
    if (!outcome.error.empty()) {
        std::fprintf(err, "%s\n", outcome.error.c_str());
        return kExitCaptureFailed;
    }
    return kExitRead;
}
