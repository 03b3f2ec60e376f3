// The index of faulty datagrams: the nearest one of the same exporter either
// way, only among those still kept, and bounded by dropping the oldest.
#include "findings/faultindex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Ranges = std::vector<FaultIndex::Range>;

const std::string kA = "192.0.2.1:2055";
const std::string kB = "[2001:db8::1]:2055";
const Ranges kAll = {{1, 1000}};

TEST(FaultIndex, NearestOfTheSameExporterEitherWayAndNothingPastEitherEnd) {
    FaultIndex index;
    for (std::uint64_t n : {2, 5, 9})
        index.Add(kA, n);
    index.Add(kB, 6);
    index.Add(kA, 5); // not above the latest: ignored
    index.Add(kA, 4);
    EXPECT_EQ(index.Size(), 4u);

    struct Case {
        std::string exporter;
        std::uint64_t from;
        bool forward;
        std::uint64_t expected;
    };
    for (const Case& c : std::vector<Case>{
             {kA, 2, true, 5},  // skips B's 6 and the clean 3, 4
             {kA, 5, true, 9},  // past B's 6
             {kA, 9, true, 0},  // the newest
             {kA, 9, false, 5}, // B's 6 is not A's
             {kA, 5, false, 2},
             {kA, 2, false, 0}, // the oldest
             {kA, 1, false, 0},
             {kA, 1, true, 2},  // from a clean datagram before any
             {kA, 7, false, 5}, // from between two
             {kA, 50, false, 9},
             {kB, 6, true, 0},
             {kB, 9, false, 6},
             {"192.0.2.1:2056", 1, true, 0}, // another port is another exporter
         })
        EXPECT_EQ(index.Nearest(c.exporter, c.from, c.forward, kAll), c.expected)
            << c.exporter << " from " << c.from << (c.forward ? " forward" : " backward");
}

TEST(FaultIndex, OnlyNumbersStillKeptAreFound) {
    FaultIndex index;
    for (std::uint64_t n : {3, 10, 14, 20, 31})
        index.Add(kA, n);
    // 1..12 went (the ring's oldest), 15..19 were never kept.
    const Ranges kept = {{13, 14}, {20, 40}};
    EXPECT_EQ(index.Nearest(kA, 14, false, kept), 0u) << "10 and 3 are no longer kept";
    EXPECT_EQ(index.Nearest(kA, 20, false, kept), 14u);
    EXPECT_EQ(index.Nearest(kA, 14, true, kept), 20u);
    EXPECT_EQ(index.Nearest(kA, 13, true, kept), 14u);
    EXPECT_EQ(index.Nearest(kA, 20, true, kept), 31u);
    EXPECT_EQ(index.Nearest(kA, 31, true, kept), 0u);
    // A gap between ranges with faults only inside it.
    EXPECT_EQ(index.Nearest(kA, 20, false, Ranges{{1, 2}, {20, 40}}), 0u);
    EXPECT_EQ(index.Nearest(kA, 2, true, Ranges{{1, 2}, {21, 30}}), 0u);
    EXPECT_EQ(index.Nearest(kA, 31, false, Ranges{}), 0u);
}

TEST(FaultIndex, PastTheCapTheOldestOfAllExportersGo) {
    FaultIndex index(3);
    index.Add(kA, 1);
    index.Add(kB, 2);
    index.Add(kA, 3);
    index.Add(kA, 4); // drops A's 1
    EXPECT_EQ(index.Size(), 3u);
    EXPECT_EQ(index.Nearest(kA, 3, false, kAll), 0u);
    EXPECT_EQ(index.Nearest(kB, 1, true, kAll), 2u);
    index.Add(kA, 5); // drops B's 2, B's last
    EXPECT_EQ(index.Nearest(kB, 1, true, kAll), 0u);
    EXPECT_EQ(index.Nearest(kA, 1, true, kAll), 3u);
    EXPECT_EQ(index.Nearest(kA, 6, false, kAll), 5u);
    // B comes back after it was dropped whole.
    index.Add(kB, 6);
    EXPECT_EQ(index.Nearest(kB, 1, true, kAll), 6u);
    EXPECT_EQ(index.Size(), 3u);

    index.Clear();
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.Nearest(kA, 1, true, kAll), 0u);
    index.Add(kA, 1); // numbers start again after a Clear
    EXPECT_EQ(index.Nearest(kA, 2, false, kAll), 1u);
}

} // namespace
