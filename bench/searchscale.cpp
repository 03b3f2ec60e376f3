#include "searchscale.h"

#include "flowfeed.h"
#include "logstore/logsearch.h"
#include "logstore/logsearchrunner.h"
#include "main/logpane.h"
#include "stallmeter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <sched.h>
#include <time.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {

// An address from the documentation range, which the simulator never sends.
constexpr const char* kMissNeedle = "192.0.2.1";
// Lines the common needle is picked from, and the share of lines it aims at.
constexpr long long kSampleLines = 200'000;
constexpr double kCommonShare = 0.01;
// The next match is looked for this many lines after the caret.
constexpr long long kNextDistance = 9'999;

double Seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Runs `work` with the calling thread held to the last core, as `taskset -c`
// would, so that a figure "on one core" is one.
template <typename Work> void OnOneCore(Work work) {
    cpu_set_t before;
    const bool known = sched_getaffinity(0, sizeof before, &before) == 0;
    int last = -1;
    for (int cpu = 0; known && cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &before))
            last = cpu;
    }
    if (last >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(last, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    work();
    if (known)
        sched_setaffinity(0, sizeof before, &before);
}

// Runs `work` over a snapshot of the whole log on one core; its wall and
// thread times, the snapshot included.
void TimedScan(const LogStore& store, const std::string& needleText, double& seconds,
               double& cpuSeconds, const std::function<void(LogScan&, const LogNeedle&)>& work) {
    OnOneCore([&] {
        QElapsedTimer timer;
        timer.start();
        const double cpu = ThreadCpuSeconds();
        const LogNeedle needle(needleText, true);
        LogStore::Snapshot snapshot =
            store.TakeSnapshot(0, store.LineCount(), std::numeric_limits<std::size_t>::max());
        LogScan scan(store, snapshot, needle);
        work(scan, needle);
        seconds = Seconds(timer);
        cpuSeconds = ThreadCpuSeconds() - cpu;
    });
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, separator);)
        fields.push_back(field);
    return fields;
}

// Of the addresses and their /24 and /16 prefixes in a sample of the lines,
// the one whose share of lines is nearest to kCommonShare.
std::pair<std::string, double> CommonNeedle() {
    std::map<std::string, long long> lines;
    FlowFeed feed(kSampleLines);
    std::string batch;
    long long sampled = 0;
    while (feed.NextText(batch)) {
        for (const std::string& line : Split(batch, '\n')) {
            const std::vector<std::string> fields = Split(line, ',');
            if (fields.size() < 6)
                continue;
            ++sampled;
            std::set<std::string> inLine;
            for (const std::string& endpoint : {fields[3], fields[4]}) {
                const std::string address = endpoint.substr(0, endpoint.find(':'));
                inLine.insert(address + ":");
                const std::size_t third = address.rfind('.');
                inLine.insert(address.substr(0, third + 1));
                inLine.insert(address.substr(0, address.rfind('.', third - 1) + 1));
            }
            for (const std::string& candidate : inLine)
                ++lines[candidate];
        }
    }
    std::pair<std::string, double> best{"", 0};
    for (const auto& [candidate, count] : lines) {
        const double share = double(count) / double(std::max(1LL, sampled));
        if (best.first.empty() || std::abs(std::log(share / kCommonShare)) <
                                      std::abs(std::log(best.second / kCommonShare)))
            best = {candidate, share};
    }
    return best;
}

// `grep -c -F needle path` on one core: seconds and its count (-1 on failure).
std::pair<double, long long> Grep(const std::string& needle, const QString& path) {
    QStringList arguments{"-c", "-F", QString::fromStdString(needle), path};
    QString program = QStringLiteral("grep");
    if (!QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty()) {
        const int cores = std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
        arguments.prepend(program);
        arguments.prepend(QString::number(cores - 1));
        arguments.prepend(QStringLiteral("-c"));
        program = QStringLiteral("taskset");
    }
    QProcess grep;
    QElapsedTimer timer;
    timer.start();
    grep.start(program, arguments);
    if (!grep.waitForFinished(-1) || grep.exitStatus() != QProcess::NormalExit ||
        grep.exitCode() > 1)
        return {-1, -1};
    const double seconds = Seconds(timer);
    return {seconds, grep.readAllStandardOutput().trimmed().toLongLong()};
}

// Runs the event loop until `done` or 120 s.
bool Await(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

} // namespace

SearchFigures MeasureSearch(LogPane& pane, long long logLines, const QString& savedPath,
                            long long streamLines) {
    SearchFigures figures;
    const LogStore& store = pane.store();

    // A miss through the whole log, then every match of a common needle
    // counted, each on this thread alone; grep over the saved file the same.
    figures.missNeedle = kMissNeedle;
    TimedScan(store, figures.missNeedle, figures.missSeconds, figures.missCpuSeconds,
              [&](LogScan& scan, const LogNeedle& needle) {
                  figures.ok = !FindFirst(scan, needle, {}) && figures.ok;
              });
    std::tie(figures.commonNeedle, figures.commonShare) = CommonNeedle();
    TimedScan(store, figures.commonNeedle, figures.countSeconds, figures.countCpuSeconds,
              [&](LogScan& scan, const LogNeedle& needle) {
                  for (std::uint64_t run :
                       CountPerRun(scan, needle, LogSearchRunner::kCountRunLines))
                      figures.commonCount += run;
              });
    if (!savedPath.isEmpty()) {
        long long missLines = -1;
        std::tie(figures.missGrepSeconds, missLines) = Grep(figures.missNeedle, savedPath);
        std::tie(figures.countGrepSeconds, figures.commonGrepLines) =
            Grep(figures.commonNeedle, savedPath);
        figures.ok =
            figures.ok && missLines == 0 && figures.commonGrepLines > 0 &&
            static_cast<unsigned long long>(figures.commonGrepLines) <= figures.commonCount;
    }

    // The next match from a caret in the middle, through the window's search
    // (its count running beside it, as it does when the bar is open).
    LogSearchRunner& search = pane.search();
    std::optional<LogMatch> found;
    bool ended = false;
    QObject context;
    QObject::connect(&search, &LogSearchRunner::found, &context, [&](LogMatch match, bool) {
        found = match;
        ended = true;
    });
    QObject::connect(&search, &LogSearchRunner::notFound, &context, [&] { ended = true; });
    const std::size_t caret = static_cast<std::size_t>(logLines / 2);
    const std::vector<std::string> target =
        Split(store.Line(caret + static_cast<std::size_t>(kNextDistance)), ',');
    if (target.size() >= 6) {
        search.SetNeedle(LogNeedle(target[3], true));
        QElapsedTimer timer;
        timer.start();
        search.FindNext({caret, 0});
        figures.ok = Await([&] { return ended; }) && found && figures.ok;
        figures.nextMs = timer.nsecsElapsed() / 1e6;
        if (found)
            figures.nextDistance = static_cast<long long>(found->from.line - caret);
    }

    // Lines streaming in while a find and a count run through the whole log.
    search.SetNeedle(LogNeedle(figures.missNeedle, true));
    ended = false;
    search.FindNext({});
    StallMeter stalls;
    stalls.Start();
    {
        FlowFeed feed(streamLines);
        CompactLines batch;
        while (feed.NextCompact(batch)) {
            pane.AppendCompact(batch);
            QCoreApplication::processEvents();
        }
    }
    stalls.Stop();
    figures.streamingStallMs = stalls.WorstLatenessMs();
    search.SetNeedle(LogNeedle());
    return figures;
}
