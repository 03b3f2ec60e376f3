#include "collector/linedelivery.h"
#include "report/compactbatch.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A batch of plain text lines, each with the time column of the epoch.
CompactLines Batch(std::string_view lines) {
    static const auto format =
        std::make_shared<LineFormat>(DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    CompactBatch batch([] { return 0; }, format);
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        batch.AddLogLine(lines.substr(0, end));
        lines.remove_prefix(end + 1);
    }
    return batch.Take();
}

// Records every AppendLines call separately.
class RecordingLog : public Log {
public:
    void Clear() override { calls.clear(); }
    void AppendLines(std::string_view lines) override { calls.emplace_back(lines); }
    std::string Text() const {
        std::string text;
        for (const auto& call : calls)
            text += call;
        return text;
    }
    std::vector<std::string> calls;
};

TEST(LineDelivery, QueuedPostsArriveInOneWakeUpInOrder) {
    RecordingLog log;
    LineDelivery delivery(log);
    delivery.Post(Batch("a\n"));
    delivery.Post(Batch(""));
    delivery.Post(Batch("b\nc\n"));
    EXPECT_TRUE(log.calls.empty()) << "nothing is appended before the event loop runs";

    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"1970-01-01,a\n", "1970-01-01,b\n1970-01-01,c\n"}));
}

TEST(LineDelivery, PostsFromAnotherThreadArriveCompleteAndInOrder) {
    RecordingLog log;
    LineDelivery delivery(log);
    constexpr int kLines = 20000;
    std::string expected;
    for (int i = 0; i < kLines; ++i)
        expected += "1970-01-01," + std::to_string(i) + "\n";

    std::thread producer([&delivery] {
        for (int i = 0; i < kLines; ++i)
            delivery.Post(Batch(std::to_string(i) + "\n"));
    });
    const bool done = QTest::qWaitFor([&] { return log.Text().size() == expected.size(); }, 10000);
    producer.join();
    delivery.Flush();
    ASSERT_TRUE(done);
    EXPECT_EQ(log.Text(), expected);
}

TEST(LineDelivery, FlushAppendsAtOnceAndTheLateWakeUpDoesNothing) {
    RecordingLog log;
    LineDelivery delivery(log);
    delivery.Post(Batch("a\n"));
    delivery.Flush();
    EXPECT_EQ(log.calls, std::vector<std::string>{"1970-01-01,a\n"});

    // The wake-up is still queued; it must not append again, and a post made
    // after the flush rides on it.
    delivery.Post(Batch("b\n"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"1970-01-01,a\n", "1970-01-01,b\n"}));
    delivery.Flush();
    EXPECT_EQ(log.calls.size(), 2u);
}

TEST(LineDelivery, AppendedBatchesComeBackEmptyForReuse) {
    RecordingLog log;
    LineDelivery delivery(log);
    EXPECT_EQ(delivery.TakeSpare().capacity(), std::string().capacity()) << "none before a drain";

    CompactLines batch = Batch(std::string(1000, 'x') + "\n");
    const char* memory = batch.bytes.data();
    delivery.Post(std::move(batch));
    delivery.Post(Batch(std::string(9 * 1024 * 1024, 'y') + "\n"));
    delivery.Flush();
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0], "1970-01-01," + std::string(1000, 'x') + "\n")
        << "appended before being emptied";

    std::string spare = delivery.TakeSpare();
    EXPECT_TRUE(spare.empty());
    EXPECT_EQ(spare.data(), memory) << "the batch's own buffer comes back";
    EXPECT_EQ(delivery.TakeSpare().capacity(), std::string().capacity())
        << "a buffer past the size cap is freed, not kept";
}

TEST(LineDelivery, WakeUpQueuedAtDestructionIsDiscardedWithItsLines) {
    RecordingLog log;
    {
        LineDelivery delivery(log);
        delivery.Post(Batch("late\n"));
    }
    // A wake-up that still ran would append the late line through the
    // destroyed delivery.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(log.calls.empty());

    // The wake-ups of a delivery made since arrive as before.
    LineDelivery next(log);
    next.Post(Batch("next\n"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log.calls, std::vector<std::string>{"1970-01-01,next\n"});
}

} // namespace
