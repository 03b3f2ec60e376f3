// The sequence tracker's gaps: which of them are still missing after late
// datagrams, in whole or in part.
#include "exporters/sequencetracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::uint64_t StillMissing(const SequenceTracker& t) {
    return t.GapsOpened() - t.GapsFilled();
}

TEST(SequenceTracker, AGapIsFilledOnlyWhenEveryPieceOfItArrived) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> sequences; // each datagram 10 units
        std::uint64_t missed, gapsMissing;
    };
    const Case cases[] = {
        {"in order", {0, 10, 20, 30}, 0, 0},
        {"one late", {0, 20, 10, 30}, 0, 0},
        {"duplicate", {0, 10, 10, 20}, 0, 0},
        {"three late, middle first", {0, 40, 20, 10, 30}, 0, 0},
        {"middle of three never came", {0, 40, 10, 30}, 10, 1},
        {"two gaps, one filled", {0, 20, 40, 10}, 10, 1},
        {"two gaps, none filled", {0, 20, 40}, 20, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceTracker t;
        for (std::uint32_t s : c.sequences)
            t.Track(s, 10, 0);
        EXPECT_EQ(t.Missed(), c.missed);
        EXPECT_EQ(StillMissing(t), c.gapsMissing);
    }
}

TEST(SequenceTracker, AGapPartlyForgottenStaysMissing) {
    // A gap of three split by its middle; then so many more gaps open that
    // its first piece is forgotten: its last piece arriving fills only that.
    SequenceTracker t;
    t.Track(0, 1, 0);
    t.Track(4, 1, 0);
    t.Track(2, 1, 0); // gap 1..3 split into 1 and 3
    std::uint32_t next = 6;
    while (t.GapsOpened() < 256) {
        t.Track(next, 1, 0);
        next += 2;
    }
    t.Track(3, 1, 0); // the piece that was not forgotten
    // The first gap (unit 1 still missing) and the 255 after it.
    EXPECT_EQ(StillMissing(t), 256u);
    EXPECT_EQ(t.Missed(), 256u);
}

TEST(SequenceTracker, LateGapOrRestartByHowFarAndHowSoon) {
    using Outcome = SequenceTracker::Outcome;
    constexpr std::uint32_t kRate = SequenceTracker::kMaxUnitsPerSecond;
    static_assert(kRate == 1u << 22);
    struct Case {
        const char* name;
        std::uint32_t first;  // one unit, arriving at 0 ms
        std::uint32_t second; // arriving at `afterMs`
        std::int64_t afterMs;
        Outcome outcome;
        std::uint64_t missed;
    };
    // After the first datagram the expected number is first + 1.
    const Case cases[] = {
        {"in order", 100, 101, 1000, Outcome::InOrder, 0},
        {"4096 behind: late", 10'000, 10'001 - 4096, 1000, Outcome::Late, 0},
        {"4097 behind: a restart", 10'000, 10'001 - 4097, 1000, Outcome::Restart, 0},
        {"late across the wrap", 2, 0xFFFFFFFFu, 1000, Outcome::Late, 0},
        {"a second's worth ahead: a gap", 0, 1 + kRate, 1000, Outcome::Gap, kRate},
        {"a second's worth at once: a gap", 0, 1 + kRate, 0, Outcome::Gap, kRate},
        {"one more than a second's worth: a restart", 0, 2 + kRate, 1000, Outcome::Restart, 0},
        {"the same two seconds later: a gap", 0, 2 + kRate, 2000, Outcome::Gap, kRate + 1},
        {"2^30 + 1 ahead after a second: a restart", 0, 2 + (1u << 30), 1000, Outcome::Restart, 0},
        {"2^30 + 1 ahead after five minutes: a gap", 0, 2 + (1u << 30), 300'000, Outcome::Gap,
         (1u << 30) + 1},
        {"2^31 - 1 ahead after a second: a restart", 0, 0x80000000u, 1000, Outcome::Restart, 0},
        {"3,000,000,120 back to 0", 3'000'000'119u, 0, 5000, Outcome::Restart, 0},
        {"a gap across the wrap", 0xFFFFFFF0u, 0x10, 1000, Outcome::Gap, 0x1F},
        {"an arrival clock gone back: a second's worth", 0, 1 + kRate, -60'000, Outcome::Gap,
         kRate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceTracker t;
        EXPECT_EQ(t.Track(c.first, 1, 0), Outcome::First);
        EXPECT_EQ(t.Track(c.second, 1, c.afterMs), c.outcome);
        EXPECT_EQ(t.Missed(), c.missed);
        EXPECT_EQ(t.Restarts(), c.outcome == Outcome::Restart ? 1u : 0u);
        // After a restart the new numbers are followed: the next is in order.
        if (c.outcome == Outcome::Restart) {
            EXPECT_EQ(t.Track(c.second + 1, 1, c.afterMs + 1000), Outcome::InOrder);
        }
    }
}

} // namespace
