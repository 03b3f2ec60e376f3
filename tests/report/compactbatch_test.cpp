// The listener's compact batch: each batch reads on its own, and a buffer
// given back is what the next batch is collected in.
#include "report/compactbatch.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

TEST(CompactBatch, EachBatchReadsOnItsOwnAndReusesTheBufferGivenBack) {
    std::int64_t now = 1'700'000'000'000; // 2023-11-14 22:13:20 UTC
    CompactBatch batch([&now] { return now += 1000; }, std::make_shared<LineFormat>(DateTimeText(
                                                           DateTimeSettings{}, QTimeZone::utc())));
    batch.AddPacketLine(5, 30, "10.1.2.3");
    batch.AddLogLine("note");
    CompactLines first = batch.Take();
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(first.lineCount, 2u);
    EXPECT_EQ(CompactLinesText(first),
              "2023-11-14 22:13:21,5,30,10.1.2.3\n2023-11-14 22:13:22,note\n");

    first.bytes.clear();
    first.bytes.reserve(4096);
    const char* memory = first.bytes.data();
    batch.Give(std::move(first.bytes));
    batch.AddPacketLine(9, 1, "10.1.2.4");
    const CompactLines second = batch.Take();
    EXPECT_EQ(second.bytes.data(), memory);
    // Its instants do not lean on the batch before.
    EXPECT_EQ(CompactLinesText(second), "2023-11-14 22:13:23,9,1,10.1.2.4\n");
}

} // namespace
