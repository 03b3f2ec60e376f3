/*
 * Fills the window's log pane with a set number of flow lines, starts the flow simulator streaming
 * to the listening port, then saves the log while lines keep arriving. A stall meter runs from the
 * click until the save is no longer busy. The saved file's line breaks are then counted against
 * the line count taken at the click, and one line of name=value pairs is printed.
 */
#include "savestall.h"

#include "flowfeed.h"
#include "main/logpane.h"
#include "main/saveinprogress.h"
#include "main/tform1.h"
#include "main/wholenumberspinbox.h"
#include "stallmeter.h"
#include "windowdriver.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Lines in a saved file: its line breaks.
long long FileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Reads in 8 MiB chunks and stops at end of file or on a read error, counting line breaks
    // only.
    std::vector<char> buffer(8 << 20);
    long long lines = 0;
    for (qint64 got; (got = file.read(buffer.data(), qint64(buffer.size()))) > 0;)
        lines += std::count(buffer.data(), buffer.data() + got, '\n');
    return lines;
}

} // namespace

int RunSaveStall(const SaveStallConfig& config) {
    TForm1 form(QDir(config.dir).filePath(QStringLiteral("bench-settings.ini")),
                [] { return std::vector<std::string>{"127.0.0.1"}; });
    if (!ListenInFlowView(form, config.port))
        return 1;
    LogPane& pane = *form.Memo1;
    {
        FlowFeed feed(config.lines);
        CompactLines batch;
        while (feed.NextCompact(batch)) {
            pane.AppendCompact(batch);
            // Events are handled after each batch so the pane takes in the lines as it would while
            // listening, before any timing starts.
            QCoreApplication::processEvents();
        }
    }

    // The exporter streams for longer than any save takes; it is stopped after.
    QProcess sender;
    sender.setProgram(config.nfsimPath);
    // The count is 600 seconds' worth at the given rate, e.g. 30,000,000 datagrams at 50,000 per
    // second.
    sender.setArguments({"--port", QString::number(config.port), "--count",
                         QString::number(static_cast<long long>(config.rate * 600)), "--records",
                         QString::number(config.records), "--rate",
                         QString::number(config.rate, 'f', 0), "--seed", "6"});
    sender.start();
    const std::size_t beforeStream = pane.store().LineCount();
    // More than 1,000 new lines within 10 s shows the simulator's datagrams are reaching the pane
    // before the save begins.
    if (!RunEventsUntil([&] { return pane.store().LineCount() > beforeStream + 1000; }, 10000)) {
        std::fprintf(stderr, "window_bench: no lines streamed in: %s\n",
                     sender.readAllStandardError().constData());
        sender.kill();
        sender.waitForFinished();
        return 1;
    }

    const QString path = QDir(config.dir).filePath(QStringLiteral("bench-save-stall.txt"));
    StallMeter stalls;
    stalls.Start();
    QElapsedTimer saving;
    saving.start();
    const std::size_t atClick = pane.store().LineCount();
    form.SaveLogToFile(path);
    // Up to 600 s for the save to finish, with events running meanwhile so streamed lines keep
    // arriving.
    const bool ended = RunEventsUntil([&] { return !form.saves().Busy(); }, 600000);
    const double saveSeconds = saving.nsecsElapsed() / 1e9;
    stalls.Stop();
    const std::size_t afterSave = pane.store().LineCount();

    sender.kill();
    sender.waitForFinished();
    SetListening(form, false);
    // Every line but the empty one after the last line break.
    const long long fileLines = FileLines(path);
    QFile::remove(path);
    const bool ok = ended && fileLines == static_cast<long long>(atClick) - 1;

    std::printf("savestall lines=%lld lines_at_click=%zu file_lines=%lld save_s=%.3f "
                "save_stall_ms=%.1f streamed_during_save=%zu rate=%.0f ok=%d\n",
                config.lines, atClick, fileLines, saveSeconds, stalls.WorstLatenessMs(),
                afterSave - atClick, config.rate, ok ? 1 : 0);
    return ok ? 0 : 1;
}
