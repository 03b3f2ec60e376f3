#include "streamladder.h"

#include "laddertargets.h"
#include "procstats.h"
#include "stallmeter.h"
#include "windowdriver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// nfsim's --kv summary as numbers.
std::map<QString, double> ParseSummary(const QString& text) {
    std::map<QString, double> values;
    static const QRegularExpression pair(QStringLiteral("(\\w+)=([0-9.]+)"));
    for (auto it = pair.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        values[m.captured(1)] = m.captured(2).toDouble();
    }
    return values;
}

// A log that stops growing for this long has taken all it will get.
constexpr int kQuietMs = 3000;
constexpr int kDrainLimitMs = 180000;

} // namespace

int RunStreamLadder(const StreamLadderConfig& config) {
    const std::string address = config.ipv6 ? "::1" : "127.0.0.1";
    std::unique_ptr<LadderTarget> target =
        config.bareDrain       ? MakeBareDrainTarget(address, config.port)
        : config.withoutWindow ? MakeCollectorTarget(address, config.port)
                               : MakeWindowTarget(address, config.port, config.settingsDir);
    StallMeter stalls;

    for (double rate : config.rates) {
        try {
            target->Start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "window_bench: cannot listen on port %d: %s\n", config.port,
                         e.what());
            return 1;
        }
        const int receiveBuffer = UdpReceiveBufferOfPort(config.port);
        // At full speed send as much as nfsim could in the time given.
        const double planned = rate > 0 ? rate : config.fullSpeedRate;
        const long long datagrams = std::max(
            config.minDatagrams, static_cast<long long>(std::llround(planned * config.seconds)));

        const std::int64_t dropsBefore = UdpRcvbufErrors();
        const double cpuBefore = ThisThreadCpuSeconds();
        stalls.Start();
        QProcess sender;
        sender.setProgram(config.nfsimPath);
        sender.setArguments({"--host", QString::fromStdString(address), "--port",
                             QString::number(config.port), "--count", QString::number(datagrams),
                             "--records", "30", "--rate", QString::number(rate, 'f', 0), "--seed",
                             "6", "--kv"});
        sender.start();
        const bool sent =
            RunEventsUntil([&] { return sender.state() == QProcess::NotRunning; },
                           static_cast<int>(datagrams / std::max(rate, 10000.0) * 1000) + 60000);
        const auto summary = ParseSummary(QString::fromUtf8(sender.readAllStandardOutput()));
        if (!sent || sender.exitCode() != 0 || !summary.count("records")) {
            std::fprintf(stderr, "window_bench: nfsim failed: %s\n",
                         sender.readAllStandardError().constData());
            sender.kill();
            sender.waitForFinished();
            target->Stop();
            return 1;
        }
        const long long records = static_cast<long long>(summary.at("records"));

        // Wait until every line arrived or the log stopped growing.
        QElapsedTimer sinceGrowth;
        sinceGrowth.start();
        QElapsedTimer draining;
        draining.start();
        long long seen = target->Lines();
        RunEventsUntil(
            [&] {
                const long long now = target->Lines();
                if (now != seen) {
                    seen = now;
                    sinceGrowth.restart();
                }
                return now >= records || sinceGrowth.elapsed() > kQuietMs;
            },
            kDrainLimitMs);
        const double drainSeconds = draining.elapsed() / 1000.0;
        stalls.Stop();
        const std::int64_t dropsAfter = UdpRcvbufErrors();
        target->Stop();
        // The window thread's work while the rung ran (this is that thread).
        const double windowCpuSeconds = ThisThreadCpuSeconds() - cpuBefore;
        const long long lines = target->Lines();

        std::printf("e2e target_dgrams_per_s=%.0f sent_dgrams=%.0f achieved_dgrams_per_s=%.0f "
                    "records=%lld lines=%lld rcvbuf_errors=%lld max_stall_ms=%.1f "
                    "rcvbuf_bytes=%d drain_s=%.2f window_cpu_s=%.3f window_ns_per_line=%.1f\n",
                    rate, summary.at("datagrams"), summary.at("datagrams_per_s"), records, lines,
                    static_cast<long long>(dropsAfter - dropsBefore), stalls.WorstLatenessMs(),
                    receiveBuffer, drainSeconds, windowCpuSeconds,
                    lines > 0 ? windowCpuSeconds * 1e9 / double(lines) : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
