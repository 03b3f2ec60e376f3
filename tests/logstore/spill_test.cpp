// The spill file: lines moved out of memory read back the same, a spill file
// that cannot be written keeps every line in memory and is reported once, and
// Clear empties it.
#include "logstore/logstore.h"
#include "report/compactbatch.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

namespace {

struct SpillTest : testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<LineFormat> format =
        std::make_shared<LineFormat>(DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    std::int64_t now = 1'700'000'000'000;
    CompactBatch batch{[this] { return now += 3; }, format};
    std::vector<std::string> reasons;

    LogStore::Options Small(const QString& folder) {
        LogStore::Options options;
        options.blockBytes = 4096;
        options.residentBytes = 16 * 1024;
        options.spillFolder = folder;
        return options;
    }
    // Appends `batches` batches of 100 flow lines to `store`.
    void Fill(LogStore& store, int batches) {
        store.SetSpillFailureHandler([this](const std::string& why) { reasons.push_back(why); });
        for (int b = 0; b < batches; ++b) {
            for (int i = 0; i < 100; ++i) {
                ReceivedFlow flow;
                flow.source = FlowAddress::IPv4(0x0100000A + static_cast<std::uint32_t>(i << 24));
                flow.destination = FlowAddress::IPv4(0x0200000A);
                flow.sourcePort = static_cast<std::uint16_t>(b);
                flow.destinationPort = static_cast<std::uint16_t>(i);
                flow.octets = static_cast<std::uint64_t>(b) * 1000 + i;
                flow.startMs = now - 5000;
                flow.endMs = now - 10;
                batch.AddFlowLine(flow);
            }
            store.AppendCompact(batch.Take());
        }
    }
    static std::string Expected(int b, int i) {
        return "10.0.0." + std::to_string(i + 1) + ":" + std::to_string(b) +
               ",10.0.0.2:" + std::to_string(i) + "," + std::to_string(b * 1000 + i);
    }
    // Every line present, in order (line 0 is the header).
    static void ExpectAllLines(const LogStore& store, int batches) {
        ASSERT_EQ(store.LineCount(), 1u + 100u * batches + 1u);
        for (int b = 0; b < batches; ++b) {
            for (int i = 0; i < 100; ++i) {
                const std::string line = store.Line(1 + 100 * b + i);
                ASSERT_TRUE(line.ends_with("," + Expected(b, i))) << line;
            }
        }
    }
};

TEST_F(SpillTest, ColdLinesGoToTheFileAndReadBackInAnyOrder) {
    LogStore store(Small(dir.path()));
    store.AppendLines("header\n");
    Fill(store, 200);
    EXPECT_GT(store.SpilledBytes(), 100'000u);
    EXPECT_LE(store.ResidentCompactBytes(), 16u * 1024);
    EXPECT_TRUE(reasons.empty());
    // The file is nowhere to be seen in its folder.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Backwards, so that every block is read back more than once.
    for (int n = 200 * 100; n > 0; n -= 37)
        ASSERT_TRUE(store.Line(n).ends_with("," + Expected((n - 1) / 100, (n - 1) % 100)));
    ASSERT_NO_FATAL_FAILURE(ExpectAllLines(store, 200));

    // An edit in a spilled block turns only that line into text.
    const LogPosition at = store.Replace({150, 0}, {150, store.Line(150).size()}, "edited");
    EXPECT_EQ(at, (LogPosition{150, 6}));
    EXPECT_EQ(store.Line(150), "edited");
    EXPECT_TRUE(store.Line(151).ends_with("," + Expected(1, 50)));

    store.Clear();
    EXPECT_TRUE(store.Empty());
    EXPECT_EQ(store.LineCount(), 1u);
    EXPECT_EQ(store.SpilledBytes(), 0u);
    store.AppendLines("header\n");
    Fill(store, 3);
    ASSERT_NO_FATAL_FAILURE(ExpectAllLines(store, 3));
}

TEST_F(SpillTest, AFolderThatIsGoneKeepsEveryLineInMemoryAndIsReportedOnce) {
    LogStore store(Small(dir.filePath(QStringLiteral("gone"))));
    store.AppendLines("header\n");
    Fill(store, 100);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("No such file or directory"), std::string::npos) << reasons[0];
    EXPECT_TRUE(store.SpillFailed());
    EXPECT_GT(store.ResidentCompactBytes(), 16u * 1024);
    ASSERT_NO_FATAL_FAILURE(ExpectAllLines(store, 100));
}

TEST_F(SpillTest, AFileSizeLimitKeepsWhatWasWrittenAndTheRestInMemory) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = 20'000; // a few blocks, then the limit
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    LogStore store(Small(dir.path()));
    store.AppendLines("header\n");
    Fill(store, 200);
    setrlimit(RLIMIT_FSIZE, &before);

    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_GT(store.SpilledBytes(), 0u);
    EXPECT_LE(store.SpilledBytes(), 20'000u);
    ASSERT_NO_FATAL_FAILURE(ExpectAllLines(store, 200));
}

} // namespace
