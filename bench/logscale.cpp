#include "logscale.h"

#include "main/logpane.h"
#include "main/tform1.h"
#include "nfsimgenerator.h"
#include "procstats.h"
#include "report/datagramreport.h"
#include "report/linebatch.h"
#include "report/logfile.h"
#include "windowdriver.h"

#include <QAccessible>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// What one receive batch of 64 datagrams of 30 flows gives the log.
constexpr long long kLinesPerBatch = 64 * 30;

// `count` flow lines as the listener produces them, cut into batches.
std::vector<std::string> FlowLineBatches(long long count) {
    DateTimeText text(
        DateTimeSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates)),
        QTimeZone("America/New_York"));
    NfsimGenerator generator(11);
    DatagramReport report(text);
    std::int64_t nowMs = 1'760'000'000'000;
    LineBatch lines([&nowMs] { return nowMs; }, text);
    std::vector<std::uint8_t> datagram(NfsimGenerator::kMaxDatagramBytes);

    std::vector<std::string> batches;
    for (long long done = 0; done < count;) {
        const long long inBatch = std::min(kLinesPerBatch, count - done);
        for (long long i = 0; i < inBatch; i += 30) {
            const int records = static_cast<int>(std::min<long long>(30, inBatch - i));
            nowMs += 7;
            const auto size = generator.Next(datagram.data(), records, nowMs, nowMs * 1'000'000);
            report.Report({datagram.data(), size}, "127.0.0.1", ReportView::Flow, nowMs, lines);
        }
        batches.push_back(lines.Take());
        done += inBatch;
    }
    return batches;
}

double Seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int RunLogScale(long long lineCount, const QString& dir) {
    TForm1 form(QDir(dir).filePath(QStringLiteral("bench-settings.ini")),
                [] { return std::vector<std::string>{"127.0.0.1"}; });
    form.show();
    RunEventsUntil([] { return false; }, 200);

    const std::vector<std::string> batches = FlowLineBatches(lineCount);
    // The bytes a save must produce: header and lines, each ending in CR LF.
    std::string expected = "time,start,end,source,destination,size\r\n";
    for (const std::string& batch : batches) {
        for (char c : batch) {
            if (c == '\n')
                expected += '\r';
            expected += c;
        }
    }

    form.Memo1->Clear();
    AppendHeader(*form.Memo1, ReportView::Flow);
    QCoreApplication::processEvents();
    // Hand freed heap back first so that the figures count what is held.
    malloc_trim(0);
    const std::int64_t residentBefore = ResidentBytes();

    QElapsedTimer appending;
    appending.start();
    for (const std::string& batch : batches) {
        form.Memo1->AppendLines(batch);
        QCoreApplication::processEvents();
    }
    const double appendSeconds = Seconds(appending);
    malloc_trim(0);
    const std::int64_t residentAfter = ResidentBytes();
    const long long shown = LogLinesBelowHeader(form);

    // What a screen reader's requests cost on this log: the first count
    // builds the offset index once; after that a range, the line at an offset
    // and the count after one more batch cost what they cover.
    QAccessibleTextInterface* reader =
        QAccessible::queryAccessibleInterface(form.Memo1)->textInterface();
    QElapsedTimer asked;
    asked.start();
    const int characters = reader->characterCount();
    const double firstCountSeconds = Seconds(asked);
    constexpr int kAsks = 100;
    asked.restart();
    qsizetype rangeChars = 0;
    for (int i = 0; i < kAsks; ++i) {
        const int from = characters / 2 + i * 997;
        rangeChars += reader->text(from, from + 1000).size();
    }
    const double rangeMicros = asked.nsecsElapsed() / 1e3 / kAsks;
    asked.restart();
    for (int i = 0; i < kAsks; ++i) {
        int start = 0, end = 0;
        rangeChars +=
            reader->textAtOffset(characters / 3 + i * 7919, QAccessible::LineBoundary, &start, &end)
                .size();
    }
    const double lineMicros = asked.nsecsElapsed() / 1e3 / kAsks;
    form.Memo1->AppendLines(batches.front());
    for (char c : batches.front()) {
        if (c == '\n')
            expected += '\r';
        expected += c;
    }
    asked.restart();
    const int charactersAfter = reader->characterCount();
    const double countAfterMicros = asked.nsecsElapsed() / 1e3;
    const bool readerRight =
        characters > 0 && rangeChars > 100 * 1000 && charactersAfter > characters;

    // Where a save's time goes: encoding the pane's text, then the file. The
    // pane's text as one string is not part of a save; its time is shown apart.
    QElapsedTimer part;
    part.start();
    form.Memo1->toPlainText();
    const double paneTextSeconds = Seconds(part);
    part.restart();
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    WriteLogText(encoded, [&form](const std::function<void(std::string_view)>& piece) {
        form.Memo1->store().ForEachPiece(piece);
    });
    const double encodeSeconds = Seconds(part);
    encoded.close();
    encoded.setData(QByteArray());

    const QString savedPath = QDir(dir).filePath(QStringLiteral("bench-saved-log.txt"));
    QElapsedTimer saving;
    saving.start();
    form.Memo1->SaveToFile(savedPath);
    const double saveSeconds = Seconds(saving);

    const std::string plainPath =
        QDir(dir).filePath(QStringLiteral("bench-plain-write.txt")).toStdString();
    QElapsedTimer writing;
    writing.start();
    FILE* plain = std::fopen(plainPath.c_str(), "wb");
    const bool written =
        plain && std::fwrite(expected.data(), 1, expected.size(), plain) == expected.size();
    const bool closed = plain && std::fclose(plain) == 0;
    const double writeSeconds = Seconds(writing);

    QFile saved(savedPath);
    const bool sameBytes =
        saved.open(QIODevice::ReadOnly) && saved.readAll() == QByteArray::fromStdString(expected);
    saved.close();
    QFile::remove(savedPath);
    std::remove(plainPath.c_str());
    if (!written || !closed) {
        std::fprintf(stderr, "window_bench: plain write to %s failed\n", plainPath.c_str());
        return 1;
    }

    std::printf("log lines=%lld shown=%lld append_s=%.3f lines_per_s=%.0f resident_before=%lld "
                "resident_after=%lld bytes_per_line=%.1f save_s=%.3f write_s=%.3f "
                "save_vs_write=%.2f pane_text_s=%.3f encode_s=%.3f file_bytes=%zu same_bytes=%d "
                "reader_first_count_s=%.3f reader_range_us=%.1f reader_line_us=%.1f "
                "reader_count_after_batch_us=%.1f\n",
                lineCount, shown, appendSeconds, lineCount / appendSeconds,
                static_cast<long long>(residentBefore), static_cast<long long>(residentAfter),
                static_cast<double>(residentAfter - residentBefore) / lineCount, saveSeconds,
                writeSeconds, saveSeconds / writeSeconds, paneTextSeconds, encodeSeconds,
                expected.size(), sameBytes ? 1 : 0, firstCountSeconds, rangeMicros, lineMicros,
                countAfterMicros);
    return shown == lineCount && sameBytes && readerRight ? 0 : 1;
}
