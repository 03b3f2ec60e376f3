/*
 * Measures the main window's log pane with a large number of flow lines. It appends them in the
 * listener's compact batches while recording the longest event-loop stall and the resident memory
 * held, then jumps to the top, middle and end, builds the text and its encoding, alternates saves
 * with plain writes of the same size, and searches. The saved file is compared with a hash of the
 * bytes the same feed gives when formatted at once. One name=value line is printed, and 0 is
 * returned only when every line is shown, the bytes match and the search checks pass.
 */
#include "logscale.h"

#include "flowfeed.h"
#include "main/logpane.h"
#include "main/tform1.h"
#include "plainwrite.h"
#include "procstats.h"
#include "report/logfile.h"
#include "searchscale.h"
#include "stallmeter.h"
#include "streamhash.h"
#include "windowdriver.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Logs up to this size also time the whole text as one string and its
// encoding, as the smaller run always did.
constexpr long long kPartsUpToLines = 10'000'000;

double Seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

// Averages the two middle values for an even count; for example, 1, 2, 4 and 9 give (2 + 4) / 2 =
// 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The bytes a save must give: header and lines formatted at once, each line
// ending in CR LF.
StreamHash ExpectedSave(long long lineCount) {
    StreamHash hash;
    hash.Add("time,start,end,source,destination,size\r\n");
    // A new FlowFeed uses the same fixed generator seed, so it replays the pane's lines without
    // reading the pane. Each '\n' becomes CR LF, so "a\nb\n" is hashed as "a\r\nb\r\n".
    FlowFeed feed(lineCount);
    std::string batch;
    std::string crlf;
    while (feed.NextText(batch)) {
        crlf.clear();
        for (char c : batch) {
            if (c == '\n')
                crlf += '\r';
            crlf += c;
        }
        hash.Add(crlf);
    }
    return hash;
}

StreamHash HashOfFile(const QString& path) {
    StreamHash hash;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return hash;
    // Reads in 8 MiB pieces, so the file is never held whole. A file that cannot be opened gives
    // the hash of no bytes, which cannot equal the expected hash because that always includes the
    // header.
    std::vector<char> buffer(8 << 20);
    for (qint64 got; (got = file.read(buffer.data(), qint64(buffer.size()))) > 0;)
        hash.Add(std::string_view(buffer.data(), std::size_t(got)));
    return hash;
}

std::string FileStart(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(bytes).toStdString();
}

// Time to show `line` at the top of the pane after `move`, painted.
double ShowMs(LogPane& pane, const std::function<void()>& move) {
    QElapsedTimer timer;
    timer.start();
    move();
    // repaint paints immediately instead of queuing, so the painting falls inside the timed span.
    pane.viewport()->repaint();
    return timer.nsecsElapsed() / 1e6;
}

void SendKey(QWidget& to, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(&to, &press);
}

} // namespace

int RunLogScale(long long lineCount, const QString& dir, int saveRuns) {
    TForm1 form(QDir(dir).filePath(QStringLiteral("bench-settings.ini")),
                [] { return std::vector<std::string>{"127.0.0.1"}; });
    form.show();
    RunEventsUntil([] { return false; }, 200);
    LogPane& pane = *form.Memo1;

    // The header is added and pending events are processed before the first resident figure is
    // taken, so bytes_per_line counts only the cost of the appended lines.
    pane.Clear();
    AppendHeader(pane, ReportView::Flow);
    QCoreApplication::processEvents();
    // Hand freed heap back first so that the figures count what is held.
    malloc_trim(0);
    const std::int64_t residentBefore = ResidentBytes();

    // The lines reach the pane as the listener's batches do.
    // Also how long the window thread goes without its event loop meanwhile,
    // spill writes included.
    StallMeter stalls;
    stalls.Start();
    QElapsedTimer appending;
    appending.start();
    {
        FlowFeed feed(lineCount);
        CompactLines batch;
        while (feed.NextCompact(batch)) {
            pane.AppendCompact(batch);
            // Processing events after every batch lets queued work run between appends, so a stall
            // shows only when a single append holds the thread.
            QCoreApplication::processEvents();
        }
    }
    const double appendSeconds = Seconds(appending);
    stalls.Stop();
    RunEventsUntil([] { return false; }, 100); // the pane catches up with the end
    malloc_trim(0);
    const std::int64_t residentAfter = ResidentBytes();
    const long long shown = LogLinesBelowHeader(form);

    // Jumps: Ctrl+Home, the scroll bar to the middle, Ctrl+End.
    QScrollBar& bar = *pane.verticalScrollBar();
    const double topMs = ShowMs(pane, [&] { SendKey(pane, Qt::Key_Home, Qt::ControlModifier); });
    const double middleMs = ShowMs(pane, [&] { bar.setValue(bar.maximum() / 2); });
    const double endMs = ShowMs(pane, [&] { SendKey(pane, Qt::Key_End, Qt::ControlModifier); });
    const double scrollMs = std::max({topMs, middleMs, endMs});

    double paneTextSeconds = -1, encodeSeconds = -1;
    // Above kPartsUpToLines both figures stay at -1, and the printed line shows them as -1.000.
    if (lineCount <= kPartsUpToLines) {
        QElapsedTimer part;
        part.start();
        pane.toPlainText();
        paneTextSeconds = Seconds(part);
        part.restart();
        QBuffer encoded;
        encoded.open(QIODevice::WriteOnly);
        // Encodes into a memory buffer, so no disk time enters encode_s.
        WriteLogText(encoded, [&pane](const std::function<void(std::string_view)>& piece) {
            pane.store().ForEachPiece(piece);
        });
        encodeSeconds = Seconds(part);
    }

    // Saves and plain writes of as many bytes, alternating, into one folder.
    const QString savedPath = QDir(dir).filePath(QStringLiteral("bench-saved-log.txt"));
    const std::string plainPath =
        QDir(dir).filePath(QStringLiteral("bench-plain-write.txt")).toStdString();
    std::vector<double> saves, writes;
    std::string sample;
    std::uint64_t fileBytes = 0;
    bool written = true;
    // At least one run happens even when saveRuns is zero or negative. Only the first save's size
    // and its first 8 MiB are recorded, and the plain write is given that sample and that size, so
    // both sides move the same number of bytes.
    for (int run = 0; run < std::max(1, saveRuns); ++run) {
        QFile::remove(savedPath);
        QElapsedTimer saving;
        saving.start();
        pane.SaveToFile(savedPath);
        saves.push_back(Seconds(saving));
        if (run == 0) {
            fileBytes = std::uint64_t(QFile(savedPath).size());
            sample = FileStart(savedPath, 8 << 20);
        }
        // The last save is kept so that it can be hashed and grepped below; earlier saves are
        // removed before the next run.
        if (run + 1 < saveRuns)
            QFile::remove(savedPath);
        QElapsedTimer writing;
        writing.start();
        // written stays false once any run fails, and the call still runs each time because it
        // comes before the &&.
        written = PlainWrite(plainPath, sample, fileBytes) && written;
        writes.push_back(Seconds(writing));
        std::remove(plainPath.c_str());
    }
    const double saveSeconds = Median(saves);
    const double writeSeconds = Median(writes);

    const StreamHash saved = HashOfFile(savedPath);
    // Finding in the log, beside grep over the file just saved; appends a
    // tenth more lines (at most five million) while a search runs.
    const SearchFigures search =
        MeasureSearch(pane, lineCount, savedPath, std::min(lineCount / 10, 5'000'000LL));
    // Removed only after MeasureSearch, which greps this file. During that search, a tenth of
    // lineCount, capped at five million, is appended; for example, 2,000,000 lines add 200,000.
    QFile::remove(savedPath);
    const StreamHash expected = ExpectedSave(lineCount);
    // Both the byte count and the hash value must match. The expected side is built only after
    // every timing, so its formatting cost enters none of them.
    const bool sameBytes = saved.Bytes() == expected.Bytes() && saved.Value() == expected.Value();
    // A failed plain write ends the run without printing any figures.
    if (!written) {
        std::fprintf(stderr, "window_bench: plain write to %s failed\n", plainPath.c_str());
        return 1;
    }

    // bytes_per_line is the resident growth over the append divided by lineCount, so 1 GiB more
    // for 10,000,000 lines prints 107.4; the ratios divide one measured time by another.
    std::printf(
        "log lines=%lld shown=%lld append_s=%.3f lines_per_s=%.0f append_max_stall_ms=%.1f "
        "resident_before=%lld "
        "resident_after=%lld bytes_per_line=%.1f rss_mb=%.0f spilled_mb=%.0f scroll_ms=%.1f "
        "scroll_top_ms=%.1f scroll_middle_ms=%.1f scroll_end_ms=%.1f save_runs=%d save_s=%.3f "
        "write_s=%.3f save_vs_write=%.2f write_vs_save=%.2f pane_text_s=%.3f encode_s=%.3f "
        "file_bytes=%llu same_bytes=%d search_miss_needle=%s search_miss_s=%.3f "
        "search_miss_cpu_s=%.3f search_miss_grep_s=%.3f search_miss_vs_grep=%.2f "
        "search_lines_per_s=%.0f "
        "search_common_needle=%s search_common_share=%.4f search_count=%llu "
        "search_count_grep_lines=%lld search_count_s=%.3f search_count_cpu_s=%.3f "
        "search_count_grep_s=%.3f "
        "search_next_ms=%.1f search_next_lines=%lld search_stall_ms=%.1f search_ok=%d "
        "link_bytes_per_line=%.2f\n",
        lineCount, shown, appendSeconds, lineCount / appendSeconds, stalls.WorstLatenessMs(),
        static_cast<long long>(residentBefore), static_cast<long long>(residentAfter),
        static_cast<double>(residentAfter - residentBefore) / lineCount, residentAfter / 1048576.0,
        pane.store().SpilledBytes() / 1048576.0, scrollMs, topMs, middleMs, endMs,
        int(saves.size()), saveSeconds, writeSeconds, saveSeconds / writeSeconds,
        writeSeconds / saveSeconds, paneTextSeconds, encodeSeconds,
        static_cast<unsigned long long>(fileBytes), sameBytes ? 1 : 0, search.missNeedle.c_str(),
        search.missSeconds, search.missCpuSeconds, search.missGrepSeconds,
        search.missSeconds / search.missGrepSeconds, lineCount / search.missSeconds,
        search.commonNeedle.c_str(), search.commonShare, search.commonCount, search.commonGrepLines,
        search.countSeconds, search.countCpuSeconds, search.countGrepSeconds, search.nextMs,
        search.nextDistance, search.streamingStallMs, search.ok ? 1 : 0,
        static_cast<double>(pane.store().DatagramLinkBytes()) / lineCount);
    return shown == lineCount && sameBytes && search.ok ? 0 : 1;
}
