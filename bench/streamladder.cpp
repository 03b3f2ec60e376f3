#include "streamladder.h"

#include "laddertargets.h"
#include "procstats.h"
#include "stallmeter.h"
#include "windowdriver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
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
                               : MakeWindowTarget(address, config.port, config.settingsDir,
                                                  config.protocol != QStringLiteral("v5"));
    StallMeter stalls;

    enum class Rung { KeptAll, Lost, Failed };
    const auto runRung = [&](double rate) -> Rung {
        try {
            target->Start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "window_bench: cannot listen on port %d: %s\n", config.port,
                         e.what());
            return Rung::Failed;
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
                             "--records", "30", "--protocol", config.protocol, "--rate",
                             QString::number(rate, 'f', 0), "--seed", "6", "--kv"});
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
            return Rung::Failed;
        }
        // The flow records sent, one line each (v9's header count also takes
        // in its template records).
        const long long records = static_cast<long long>(
            summary.count("flows") ? summary.at("flows") : summary.at("records"));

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
        return lines >= records ? Rung::KeptAll : Rung::Lost;
    };

    // The listed rates in order, full speed (0) last, so that the last line
    // printed is always the fastest the sender could go.
    std::vector<double> rates;
    for (double rate : config.rates)
        if (rate > 0)
            rates.push_back(rate);
    double keptAll = 0; // the fastest rate below the first loss that lost nothing
    double firstLoss = 0;
    for (double rate : rates) {
        const Rung rung = runRung(rate);
        if (rung == Rung::Failed)
            return 1;
        if (firstLoss == 0 && rung == Rung::KeptAll)
            keptAll = std::max(keptAll, rate);
        if (firstLoss == 0 && rung == Rung::Lost)
            firstLoss = rate;
    }
    // Halve the gap between the two a few times, so that the zero-loss figure
    // is not set by where the rungs happen to be.
    for (int step = 0; step < config.refineSteps && keptAll > 0 && firstLoss > keptAll; ++step) {
        const double middle = std::round((keptAll + firstLoss) / 2 / 1000) * 1000;
        if (middle <= keptAll || middle >= firstLoss)
            break;
        const Rung rung = runRung(middle);
        if (rung == Rung::Failed)
            return 1;
        (rung == Rung::KeptAll ? keptAll : firstLoss) = middle;
    }
    if (std::find(config.rates.begin(), config.rates.end(), 0.0) != config.rates.end() &&
        runRung(0) == Rung::Failed)
        return 1;
    return 0;
}
