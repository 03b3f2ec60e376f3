#include "collector/linedelivery.h"

#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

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
    delivery.Post("a\n");
    delivery.Post("");
    delivery.Post("b\nc\n");
    EXPECT_TRUE(log.calls.empty()) << "nothing is appended before the event loop runs";

    QTest::qWait(30);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a\n", "b\nc\n"}));
}

TEST(LineDelivery, PostsFromAnotherThreadArriveCompleteAndInOrder) {
    RecordingLog log;
    LineDelivery delivery(log);
    constexpr int kLines = 20000;
    std::string expected;
    for (int i = 0; i < kLines; ++i)
        expected += std::to_string(i) + "\n";

    std::thread producer([&delivery] {
        for (int i = 0; i < kLines; ++i)
            delivery.Post(std::to_string(i) + "\n");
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
    delivery.Post("a\n");
    delivery.Flush();
    EXPECT_EQ(log.calls, std::vector<std::string>{"a\n"});

    // The wake-up is still queued; it must not append again, and a post made
    // after the flush rides on it.
    delivery.Post("b\n");
    QTest::qWait(30);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"a\n", "b\n"}));
    delivery.Flush();
    EXPECT_EQ(log.calls.size(), 2u);
}

TEST(LineDelivery, AppendedBatchesComeBackEmptyForReuse) {
    RecordingLog log;
    LineDelivery delivery(log);
    EXPECT_EQ(delivery.TakeSpare().capacity(), std::string().capacity()) << "none before a drain";

    std::string batch(1000, 'x');
    batch += '\n';
    const char* memory = batch.data();
    delivery.Post(std::move(batch));
    std::string huge(9 * 1024 * 1024, 'y');
    huge += '\n';
    delivery.Post(std::move(huge));
    delivery.Flush();
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0].size(), 1001u) << "appended before being emptied";

    std::string spare = delivery.TakeSpare();
    EXPECT_TRUE(spare.empty());
    EXPECT_EQ(spare.data(), memory) << "the batch's own buffer comes back";
    EXPECT_EQ(delivery.TakeSpare().capacity(), std::string().capacity())
        << "a buffer past the size cap is freed, not kept";
}

TEST(LineDelivery, WakeUpQueuedAtDestructionIsDiscarded) {
    auto log = std::make_unique<RecordingLog>();
    {
        LineDelivery delivery(*log);
        delivery.Post("late\n");
    }
    log.reset();
    // Would touch the destroyed delivery and log if the wake-up still ran.
    QTest::qWait(30);
    SUCCEED();
}

} // namespace
