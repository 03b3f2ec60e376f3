#include "report/linebatch.h"
#include "report/log.h"
#include "report/logfile.h"
#include "report/textwritingthread.h"
#include "support/fillingdevice.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <string>

namespace {

// The same lines in both batches: a flow, one without times, an IPv6 one, a
// packet line and a text with a line break inside.
void AddLines(LineBatch& batch) {
    const std::int64_t t =
        QDateTime(QDate(2024, 3, 5), QTime(12, 0, 7), QTimeZone::utc()).toMSecsSinceEpoch();
    ReceivedFlow flow{.startMs = t - 2500,
                      .endMs = t - 1000,
                      .source = FlowAddress::IPv4(0x0100000A), // 10.0.0.1
                      .destination = FlowAddress::IPv4(0x020000C0),
                      .sourcePort = 1000,
                      .destinationPort = 53,
                      .octets = 1234};
    batch.AddFlowLine(flow);
    flow.hasTimes = false;
    batch.AddFlowLine(flow);
    const std::uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    flow.source = FlowAddress::IPv6(v6);
    batch.AddFlowLine(flow);
    batch.AddPacketLine(9, 2, "192.0.2.1");
    batch.AddLogLine("typed\nover two lines");
}

LineBatch Batch(LineBreak end) {
    const std::int64_t t =
        QDateTime(QDate(2024, 3, 5), QTime(12, 0, 9), QTimeZone::utc()).toMSecsSinceEpoch();
    DateTimeSettings settings;
    settings.shortDatePattern = "dd.MM.yyyy";
    return LineBatch([t] { return t; }, DateTimeText(settings, QTimeZone::utc()), end);
}

} // namespace

TEST(TextWritingThread, LinesMadeWithCrLfReadAsTheSameLinesSavedFromTheLog) {
    // More blocks than may wait, so that posting waits for the thread too.
    const int blocks = 2 * int(TextWritingThread::kBlocksWaiting) + 1;
    LineBatch lf = Batch(LineBreak::Lf);
    for (int block = 0; block < blocks; ++block)
        AddLines(lf);
    QBuffer saved;
    saved.open(QIODevice::WriteOnly);
    WriteLogText(saved, QString::fromStdString(std::string(HeaderLine(ReportView::Flow)) + '\n' +
                                               lf.Take()));

    QBuffer written;
    written.open(QIODevice::WriteOnly);
    LogTextWriter writer(written);
    writer.Add(std::string(HeaderLine(ReportView::Flow)) + '\n'); // buffered, yet goes first
    {
        TextWritingThread writing(writer);
        LineBatch crLf = Batch(LineBreak::CrLf);
        for (int block = 0; block < blocks; ++block) {
            AddLines(crLf);
            // The next block reuses the buffer of an earlier one.
            crLf.Give(writing.Post(crLf.Take()));
        }
        EXPECT_EQ(writing.Finish(), "");
    }
    writer.Finish();
    EXPECT_EQ(written.data().toStdString(), saved.data().toStdString());
    EXPECT_TRUE(saved.data().contains("\r\n05.03.2024 12:00:09,typed\r\nover two lines\r\n"));
}

TEST(TextWritingThread, AFailedWriteIsReportedAndWhatFollowsIsDroppedWithoutWaiting) {
    FillingDevice device(10);
    LogTextWriter writer(device);
    TextWritingThread writing(writer);
    // Far more blocks than may wait: posting goes on after the failure.
    for (int block = 0; block < 10 * int(TextWritingThread::kBlocksWaiting); ++block)
        writing.Post("time,version,count,peer\r\n");
    EXPECT_EQ(writing.Finish(), "Stream write error");
    EXPECT_TRUE(writing.Failed());
}

// Past the page cache the file holds the same bytes: whole aligned blocks, a
// block boundary inside a line, and a tail that is no whole block.
TEST(TextWritingThread, AnUncachedFileHoldsTheSameBytesAsACachedOne) {
    std::string lines;
    for (int n = 0; lines.size() < (9u << 20) + 1234; ++n)
        lines += "13.12.2026 23:15:12," + std::to_string(n) + ",10.0.0.1:80\r\n";
    QTemporaryDir dir;
    const auto writeWith = [&](LogTextWriter::Caching caching, const QString& name) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        LogTextWriter writer(file, caching);
        writer.Add("time,version\n");
        {
            TextWritingThread writing(writer);
            for (std::size_t at = 0; at < lines.size(); at += 1 << 20)
                writing.Post(lines.substr(at, 1 << 20));
            EXPECT_EQ(writing.Finish(), "");
        }
        writer.Finish();
        file.close();
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    };
    const QByteArray cached = writeWith(LogTextWriter::Caching::Cached, "cached.txt");
    EXPECT_EQ(cached.size(), qsizetype(lines.size() + 14));
    EXPECT_EQ(writeWith(LogTextWriter::Caching::Uncached, "uncached.txt"), cached);
}
