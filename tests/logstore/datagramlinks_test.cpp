// Every log line leads to the datagram that made it, through batches, blocks,
// spilling and edits; the header and typed text lead nowhere; the link costs
// far less than the line.
#include "logstore/datagramlinks.h"
#include "logstore/logstore.h"
#include "report/compactbatch.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(DatagramLinks, LooksUpEveryRecordAcrossCheckpointsAndGaps) {
    DatagramLinks links;
    std::vector<std::uint64_t> expected;
    std::mt19937 random(7);
    std::uint64_t datagram = 0;
    for (int batch = 0; batch < 50; ++batch) {
        std::vector<DatagramRun> runs;
        // Records before the batch's first run lead nowhere.
        const std::size_t gap = random() % 3;
        expected.insert(expected.end(), gap, 0);
        const std::size_t first = expected.size();
        for (int r = 0; r < 40; ++r) {
            // Mostly the next datagram, sometimes a jump (datagrams that made
            // no line), sometimes lines of none.
            const unsigned kind = random() % 10;
            const std::uint64_t d = kind == 0 ? 0 : kind == 1 ? (datagram += 1000) : ++datagram;
            const std::uint32_t lines = 1 + random() % 31;
            runs.push_back({d, lines});
            expected.insert(expected.end(), lines, d);
        }
        links.Append(first, runs);
    }
    for (std::size_t record = 0; record < expected.size(); ++record)
        ASSERT_EQ(links.DatagramOf(record), expected[record]) << "record " << record;
    EXPECT_EQ(links.DatagramOf(expected.size()), 0u);
}

std::shared_ptr<const LineFormat> Format() {
    return std::make_shared<LineFormat>(DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
}

TEST(DatagramLinks, LogLinesLeadToTheirDatagramsThroughSpillAndEdits) {
    QTemporaryDir folder;
    LogStore store({.residentBytes = 4096, .spillFolder = folder.path(), .blockBytes = 2048});
    store.AppendLines("header\n");
    CompactBatch batch([] { return std::int64_t{1'700'000'000'000}; }, Format());
    std::vector<std::uint64_t> expected{0};
    for (std::uint64_t d = 1; d <= 3000; ++d) {
        batch.BeginDatagram(d);
        // Every third datagram makes no line (a template-only one).
        const int lines = d % 3 == 0 ? 0 : int(d % 5) + 1;
        for (int i = 0; i < lines; ++i)
            batch.AddPacketLine(5, std::uint16_t(i), "192.0.2.1");
        expected.insert(expected.end(), std::size_t(lines), d);
        if (d % 97 == 0) {
            store.AppendCompact(batch.Take());
            if (d == 970) {
                store.AppendLines("typed by the user\n");
                expected.push_back(0);
            }
        }
    }
    store.AppendCompact(batch.Take());
    ASSERT_GT(store.SpilledBytes(), 0u);
    ASSERT_EQ(store.LineCount(), expected.size() + 1); // the empty last line
    for (std::size_t line = 0; line < expected.size(); ++line)
        ASSERT_EQ(store.DatagramOfLine(line), expected[line]) << "line " << line;
    EXPECT_EQ(store.DatagramOfLine(expected.size()), 0u);

    // An edited line is the user's text; its neighbours keep their datagrams.
    const std::size_t edited = 500;
    store.Replace({edited, 0}, {edited, 1}, "X");
    EXPECT_EQ(store.DatagramOfLine(edited), 0u);
    EXPECT_EQ(store.DatagramOfLine(edited - 1), expected[edited - 1]);
    EXPECT_EQ(store.DatagramOfLine(edited + 1), expected[edited + 1]);
    EXPECT_EQ(store.DatagramOfLine(expected.size() - 1), expected.back());

    // Packet lines of consecutive datagrams: well under the 4 bytes a line
    // allowed.
    EXPECT_LT(double(store.DatagramLinkBytes()) / double(expected.size()), 1.0);

    store.Clear();
    EXPECT_EQ(store.DatagramOfLine(0), 0u);
}

} // namespace
