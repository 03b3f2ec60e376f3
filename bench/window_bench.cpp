// The real main window, offscreen, under load.
//
//   window_bench e2e --nfsim PATH --port P --rates 25k,50k --seconds 1
//     For each rate: start listening in the flow view, let nfsim send for
//     the given time at that rate (0: as fast as it can), wait for the log
//     to take every line, stop; prints one "e2e ..." line per rate: the
//     listed ones, then --refine STEPS more (2 by default) each halving the
//     gap between the fastest rate that lost nothing and the first loss, then
//     full speed. With
//     --without-window the collector runs alone and its lines are counted;
//     with --bare-drain a bare recvmmsg loop only counts the records. With
//     --ipv6 it listens on ::1 and nfsim sends over IPv6 (else 127.0.0.1).
//     --protocol v9 or ipfix sends those datagrams of the same flows, and the
//     window decodes them ("Decode NetFlow v9 and IPFIX" ticked).
//   window_bench log --lines 1000000 --dir DIR [--save-runs 3]
//     Appends that many flow lines to the log pane in receive-sized batches,
//     made as the listener makes them, jumps through the log and saves it,
//     checking the file against formatting every line at once; prints one
//     "log ..." line.
//   window_bench savestall --lines 10000000 --dir DIR --nfsim PATH --port P
//       [--rate 50k] [--records 30]
//     Appends that many flow lines, listens while nfsim streams at the rate
//     and saves the log; prints the window thread's longest stall from the
//     click to the end of the save in one "savestall ..." line.
//   window_bench datagramfollow --dir DIR --nfsim PATH --port P
//       [--datagrams 20000] [--steps 300] [--step-ms 80] [--pages-per-step 8]
//     Keeps that many IPFIX datagrams from nfsim, opens the Datagram window
//     on the log's first line and scrolls down the log that many pages a
//     step, the window following the caret; prints the window thread's
//     longest stall in one "datagramfollow ..." line.
//
// Output lines are name=value pairs for bench/run.sh.
#include "datagramfollow.h"
#include "logscale.h"
#include "savestall.h"
#include "streamladder.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: window_bench e2e --nfsim PATH --port P --rates R1,R2,... "
                 "[--seconds S] [--min-datagrams N] [--full-speed-rate R] [--refine STEPS]\n"
                 "       [--settings DIR] [--without-window | --bare-drain] [--ipv6]\n"
                 "       [--protocol v5|v9|ipfix]\n"
                 "       window_bench log --lines N --dir DIR [--save-runs K]\n"
                 "       window_bench savestall --lines N --dir DIR --nfsim PATH --port P "
                 "[--rate R] [--records N]\n"
                 "       window_bench datagramfollow --dir DIR --nfsim PATH --port P "
                 "[--datagrams N] [--steps S] [--step-ms MS] [--pages-per-step P]\n");
    return 2;
}

double ParseRate(const QString& text) {
    QString t = text.trimmed();
    double scale = 1;
    if (t.endsWith(u'k', Qt::CaseInsensitive)) {
        scale = 1e3;
        t.chop(1);
    }
    bool ok = false;
    const double value = t.toDouble(&ok);
    return ok ? value * scale : -1;
}

} // namespace

int main(int argc, char** argv) {
    // Offscreen unless told otherwise: the accessibility bench runs it on a
    // private X server, where the accessibility bridge can be on.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return Usage();
    auto option = [&](const QString& name, const QString& fallback = {}) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : fallback;
    };

    if (args[1] == "e2e") {
        StreamLadderConfig config;
        config.nfsimPath = option("--nfsim");
        config.port = option("--port", "39555").toInt();
        config.seconds = option("--seconds", "1").toDouble();
        config.minDatagrams = option("--min-datagrams", "20000").toLongLong();
        config.refineSteps = option("--refine", "2").toInt();
        config.fullSpeedRate = ParseRate(option("--full-speed-rate", "300k"));
        config.withoutWindow = args.contains(QStringLiteral("--without-window"));
        config.bareDrain = args.contains(QStringLiteral("--bare-drain"));
        config.ipv6 = args.contains(QStringLiteral("--ipv6"));
        config.protocol = option("--protocol", "v5");
        config.settingsDir = option("--settings", QDir::tempPath());
        for (const QString& r : option("--rates").split(u',', Qt::SkipEmptyParts)) {
            const double rate = ParseRate(r);
            if (rate < 0)
                return Usage();
            config.rates.push_back(rate);
        }
        if (config.nfsimPath.isEmpty() || config.port <= 0 || config.rates.empty())
            return Usage();
        return RunStreamLadder(config);
    }
    if (args[1] == "log") {
        const long long lines = option("--lines", "1000000").toLongLong();
        const QString dir = option("--dir", QDir::tempPath());
        if (lines <= 0)
            return Usage();
        return RunLogScale(lines, dir, option("--save-runs", "1").toInt());
    }
    if (args[1] == "savestall") {
        SaveStallConfig config;
        config.lines = option("--lines", "10000000").toLongLong();
        config.dir = option("--dir", QDir::tempPath());
        config.nfsimPath = option("--nfsim");
        config.port = option("--port", "39555").toInt();
        config.rate = ParseRate(option("--rate", "50k"));
        config.records = option("--records", "30").toInt();
        if (config.lines <= 0 || config.nfsimPath.isEmpty() || config.port <= 0 ||
            config.rate <= 0 || config.records <= 0)
            return Usage();
        return RunSaveStall(config);
    }
    if (args[1] == "datagramfollow") {
        DatagramFollowConfig config;
        config.dir = option("--dir", QDir::tempPath());
        config.nfsimPath = option("--nfsim");
        config.port = option("--port", "39555").toInt();
        config.datagrams = option("--datagrams", "20000").toLongLong();
        config.steps = option("--steps", "300").toInt();
        config.stepMs = option("--step-ms", "80").toInt();
        config.pagesPerStep = option("--pages-per-step", "8").toInt();
        if (config.nfsimPath.isEmpty() || config.port <= 0 || config.datagrams <= 0 ||
            config.steps <= 0 || config.stepMs <= 0 || config.pagesPerStep <= 0)
            return Usage();
        return RunDatagramFollow(config);
    }
    return Usage();
}
