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
            t.Track(s, 10);
        EXPECT_EQ(t.Missed(), c.missed);
        EXPECT_EQ(StillMissing(t), c.gapsMissing);
    }
}

TEST(SequenceTracker, AGapPartlyForgottenStaysMissing) {
    // A gap of three split by its middle; then so many more gaps open that
    // its first piece is forgotten: its last piece arriving fills only that.
    SequenceTracker t;
    t.Track(0, 1);
    t.Track(4, 1);
    t.Track(2, 1); // gap 1..3 split into 1 and 3
    std::uint32_t next = 6;
    while (t.GapsOpened() < 256) {
        t.Track(next, 1);
        next += 2;
    }
    t.Track(3, 1); // the piece that was not forgotten
    // The first gap (unit 1 still missing) and the 255 after it.
    EXPECT_EQ(StillMissing(t), 256u);
    EXPECT_EQ(t.Missed(), 256u);
}

} // namespace
