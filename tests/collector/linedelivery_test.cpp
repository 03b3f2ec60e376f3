#include "collector/linedelivery.h"
#include "report/compactbatch.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Spins (without running events: the owner thread is held on purpose) until
// `ready`, for at most a few seconds.
template <typename Ready> bool HeldUntil(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Ten batches of the same size, a bound that takes two and a half of them.
struct BoundedFixture {
    static std::string Line(int i) { return "line " + std::to_string(100 + i) + "\n"; }
    static std::size_t BatchBytes() { return Batch(Line(0)).bytes.size(); }

    RecordingLog log;
    LineDelivery delivery{log, BatchBytes() * 5 / 2};
    std::atomic<int> posted{0};
    std::thread producer{[this] {
        for (int i = 0; i < 10; ++i) {
            delivery.Post(Batch(Line(i)));
            ++posted;
        }
    }};

    ~BoundedFixture() {
        delivery.StopWaiting();
        if (producer.joinable())
            producer.join();
    }

    std::string Expected() const {
        std::string text;
        for (int i = 0; i < 10; ++i)
            text += "1970-01-01," + Line(i);
        return text;
    }
};

TEST(LineDelivery, APosterWaitsAtTheBoundUntilTheOwnerThreadTakesTheLines) {
    BoundedFixture f;
    // The owner thread takes nothing: the third batch would pass the bound.
    ASSERT_TRUE(HeldUntil([&] { return f.delivery.Waits() == 1; }));
    EXPECT_EQ(f.posted.load(), 2);
    EXPECT_EQ(f.delivery.PendingBatches(), 2u);
    EXPECT_EQ(f.delivery.PeakBacklogBytes(), 2 * BoundedFixture::BatchBytes());

    // Each time the owner thread catches up, the poster goes on.
    while (f.posted.load() < 10) {
        f.delivery.Flush();
        std::this_thread::yield();
    }
    f.producer.join();
    f.delivery.Flush();
    EXPECT_EQ(f.log.Text(), f.Expected());
    EXPECT_GE(f.delivery.Waits(), 1u);
    EXPECT_LE(f.delivery.PeakBacklogBytes(), f.delivery.BoundBytes());
}

TEST(LineDelivery, StopWaitingLetsAWaitingPosterGoOnAndLosesNothing) {
    BoundedFixture f;
    ASSERT_TRUE(HeldUntil([&] { return f.delivery.Waits() == 1; }));
    // As Stop does before it joins the listener.
    f.delivery.StopWaiting();
    f.producer.join();
    EXPECT_EQ(f.delivery.PendingBatches(), 10u);
    f.delivery.Flush();
    EXPECT_EQ(f.log.Text(), f.Expected());

    // Resumed, posts wait again; the peak starts over.
    f.delivery.ResumeWaiting();
    f.delivery.ResetPeak();
    EXPECT_EQ(f.delivery.PeakBacklogBytes(), 0u);
}

TEST(LineDelivery, TheOwnerThreadNeverWaitsForItselfAndABatchPastTheBoundGoesAlone) {
    RecordingLog log;
    LineDelivery delivery(log, 8);
    for (int i = 0; i < 3; ++i)
        delivery.Post(Batch("a line longer than the bound\n"));
    EXPECT_EQ(delivery.Waits(), 0u);
    EXPECT_EQ(delivery.PendingBatches(), 3u);
    delivery.Flush();

    // From another thread, a batch larger than the bound finds the queue
    // empty and is taken at once.
    std::thread([&delivery] { delivery.Post(Batch("another long line\n")); }).join();
    EXPECT_EQ(delivery.Waits(), 0u);
    EXPECT_EQ(delivery.PendingBatches(), 1u);
}

} // namespace
