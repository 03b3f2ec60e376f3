/*
 * Checks the two steps that thin a chart line. MinMaxPerColumn reduces evenly spaced samples to at
 * most the lowest and highest point of each screen column in a window. DropNearLine then removes
 * points that lie within a tolerance of the straight line between the points kept around them.
 * Table cases are compared point by point. Two noisy hour-long runs check the bounds instead:
 * point count, rising x, kept extremes, and that every point left out lies within the tolerance.
 * The second run feeds DropNearLine what MinMaxPerColumn returns, as the chart does.
 */
#include "exporters/linedecimation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// A NaN sample is a missing one. It yields no point, and its neighbours join across it.
constexpr double kNone = NAN;

std::vector<double> Flat(std::size_t n, double value) {
    return std::vector<double>(n, value);
}

// Takes the vector by value and returns the copy with one sample changed.
std::vector<double> With(std::vector<double> values, std::size_t at, double value) {
    values[at] = value;
    return values;
}

struct Case {
    const char* name;
    std::vector<double> values; // at x = 0, 1, 2, ...
    double left;
    double right;
    // left and right bound the window in x units, and columns splits it evenly. Sample i sits at x
    // = i because the loop passes a first x of 0 and a step of 1.
    std::size_t columns;
    std::vector<LinePoint> expected;
};

TEST(MinMaxPerColumn, KeepsWhatTheLineShows) {
    // Spike case: 1000 samples in 10 columns of 100. Flat columns keep their first and last x,
    // such as 0 and 99, but column 600–699 keeps 600, the first of its lowest values, and 637, its
    // highest. Ordering case: columns {5,9,1} and {5,2,8} give (1,9),(2,1) and (4,2),(5,8), each
    // pair in x order. Window 2..4: samples 0 and 1 fall into the first column and 5 into the
    // last.
    const Case cases[] = {
        {"empty", {}, 0, 100, 10, {}},
        {"one sample", {7}, 0, 100, 10, {{0, 7}}},
        {"no sample at all", {kNone, kNone}, 0, 2, 1, {}},
        {"two samples in a column are both kept", {3, 5}, 0, 10, 1, {{0, 3}, {1, 5}}},
        {"two alike samples too", {4, 4}, 0, 10, 1, {{0, 4}, {1, 4}}},
        {"a flat column: its first and its last", Flat(10, 9), 0, 10, 1, {{0, 9}, {9, 9}}},
        {"fewer samples than columns: every one",
         {1, 2, 3, 4},
         0,
         4,
         100,
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {"a spike in one sample survives at its own x",
         With(Flat(1000, 100), 637, 5000),
         0,
         1000,
         10,
         {{0, 100},   {99, 100},  {100, 100}, {199, 100}, {200, 100}, {299, 100}, {300, 100},
          {399, 100}, {400, 100}, {499, 100}, {500, 100}, {599, 100}, {600, 100}, {637, 5000},
          {700, 100}, {799, 100}, {800, 100}, {899, 100}, {900, 100}, {999, 100}}},
        {"a second without datagrams stays a drop to zero",
         With(Flat(30, 30'000), 17, 0),
         0,
         30,
         3,
         {{0, 30'000}, {9, 30'000}, {10, 30'000}, {17, 0}, {20, 30'000}, {29, 30'000}}},
        {"lowest and highest in the order they come",
         {5, 9, 1, 5, 2, 8},
         0,
         6,
         2,
         {{1, 9}, {2, 1}, {4, 2}, {5, 8}}},
        {"negative values (late datagrams that fill a gap)",
         {0, -60, 0, 30},
         0,
         4,
         1,
         {{1, -60}, {3, 30}}},
        {"no samples drawn as nothing, and a gap of them joins its neighbours",
         {2, kNone, kNone, kNone, 6},
         0,
         5,
         5,
         {{0, 2}, {4, 6}}},
        {"samples outside the window count in its edge columns",
         {1, 8, 3, 4, 5, 9},
         2,
         4,
         2,
         {{0, 1}, {1, 8}, {3, 4}, {5, 9}}},
        {"no columns: every sample", {1, kNone, 3}, 0, 3, 0, {{0, 1}, {2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<LinePoint> points =
            MinMaxPerColumn(c.values, 0, 1, c.left, c.right, c.columns);
        ASSERT_EQ(points.size(), c.expected.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].x, c.expected[i].x) << "point " << i;
            EXPECT_EQ(points[i].y, c.expected[i].y) << "point " << i;
        }
    }
}

// An hour of one-second buckets in milliseconds, as the chart calls it:
// never more than two points a column, oldest first, the extremes kept.
TEST(MinMaxPerColumn, AnHourInAFewHundredColumnsIsBoundedAndKeepsItsExtremes) {
    std::vector<double> values(3600);
    // A fixed linear congruential sequence keeps the run repeatable. Its values stay within 30'000
    // to 30'599, so the planted 0 and 90'000 can only survive as column extremes.
    std::uint32_t noise = 1;
    for (double& v : values) {
        noise = noise * 1103515245u + 12345u;
        v = 30'000 + noise % 600;
    }
    values[1234] = 0;
    values[2345] = 90'000;
    constexpr double kFirstMs = 1'700'000'000'000;
    for (std::size_t columns : {1u, 7u, 300u, 1299u, 1800u}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        const std::vector<LinePoint> points =
            MinMaxPerColumn(values, kFirstMs, 1000, kFirstMs, kFirstMs + 3'600'000, columns);
        // Each column gives at least one point and at most two, and the counts range from 1 to
        // 1800 columns.
        EXPECT_LE(points.size(), 2 * columns);
        EXPECT_GE(points.size(), columns);
        for (std::size_t i = 1; i < points.size(); ++i)
            ASSERT_LT(points[i - 1].x, points[i].x) << "point " << i;
        const auto has = [&](LinePoint p) {
            return std::find(points.begin(), points.end(), p) != points.end();
        };
        EXPECT_TRUE(has({kFirstMs + 1'234'000, 0}));
        EXPECT_TRUE(has({kFirstMs + 2'345'000, 90'000}));
    }
    // 3600 samples in 1800 columns is two per column, and both are kept, so nothing is lost.
    EXPECT_EQ(MinMaxPerColumn(values, kFirstMs, 1000, kFirstMs, kFirstMs + 3'600'000, 1800).size(),
              3600u)
        << "two samples a column: all of them";
}

// Points at x = index with no thinning, so a case reads directly as the expected list.
std::vector<LinePoint> AtEachX(const std::vector<double>& values) {
    std::vector<LinePoint> points;
    for (std::size_t i = 0; i < values.size(); ++i)
        points.push_back({static_cast<double>(i), values[i]});
    return points;
}

TEST(DropNearLine, KeepsTheEndsOfEachStraightStretchAndEveryTurn) {
    struct NearCase {
        const char* name;
        std::vector<double> values; // at x = 0, 1, 2, ...
        double tolerance;
        std::vector<LinePoint> expected;
    };
    // With tolerance 0, only collinear interior points go. The slope 3,5,7,9 keeps its ends, and
    // the spike keeps the level points at 2 and 4 beside it. The bump of 0.6 exceeds 0.5 and
    // stays, while the wobble stays within 0.5 and goes.
    const NearCase cases[] = {
        {"empty", {}, 0, {}},
        {"two alike points stay", {0, 0}, 0, {{0, 0}, {1, 0}}},
        {"a line of zeros: its first and its last", Flat(3600, 0), 0, {{0, 0}, {3599, 0}}},
        {"no stretch: every point", {1, 2, 1, 2}, 0, {{0, 1}, {1, 2}, {2, 1}, {3, 2}}},
        {"a spike between level stretches keeps its feet",
         {5, 5, 5, 9, 5, 5, 5},
         0,
         {{0, 5}, {2, 5}, {3, 9}, {4, 5}, {6, 5}}},
        {"a step keeps both its corners", {0, 0, 0, 4, 4, 4}, 0, {{0, 0}, {2, 0}, {3, 4}, {5, 4}}},
        {"a slope: its ends", {3, 5, 7, 9}, 0, {{0, 3}, {3, 9}}},
        {"a wobble within the tolerance: the ends",
         {10, 10.3, 9.8, 10.2, 10},
         0.5,
         {{0, 10}, {4, 10}}},
        {"a bump just beyond it stays", {0, 0, 0.6, 0, 0}, 0.5, {{0, 0}, {2, 0.6}, {4, 0}}},
        {"a second without datagrams stays a drop to zero",
         {30'000, 30'010, 0, 29'990, 30'000},
         50,
         {{0, 30'000}, {1, 30'010}, {2, 0}, {3, 29'990}, {4, 30'000}}},
    };
    for (const NearCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LinePoint> points = AtEachX(c.values);
        DropNearLine(points, c.tolerance);
        EXPECT_EQ(points, c.expected);
    }
}

// Whatever goes lies within the tolerance of the line drawn past it, over a
// noisy hour of columns as the chart hands them over.
TEST(DropNearLine, EveryPointLeftOutIsWithinTheToleranceOfTheLineDrawn) {
    std::vector<double> values(3600);
    // A random walk of steps from -10 to +10 plus 0 to 4 of noise gives a wandering line that
    // still has straight-ish stretches.
    std::uint32_t noise = 7;
    double walk = 1000;
    for (double& v : values) {
        noise = noise * 1103515245u + 12345u;
        walk += static_cast<double>(noise % 21) - 10;
        v = walk + static_cast<double>(noise % 5);
    }
    // 300 columns over 3600 samples, so at most 600 points go into the tolerance runs.
    const std::vector<LinePoint> all = MinMaxPerColumn(values, 0, 1, 0, 3600, 300);
    for (double tolerance : {0.0, 2.0, 20.0}) {
        SCOPED_TRACE("tolerance " + std::to_string(tolerance));
        std::vector<LinePoint> kept = all;
        DropNearLine(kept, tolerance);
        ASSERT_GE(kept.size(), 2u);
        // Both ends must survive, and every kept point must be one of the originals.
        EXPECT_EQ(kept.front(), all.front());
        EXPECT_EQ(kept.back(), all.back());
        for (const LinePoint& q : kept)
            ASSERT_NE(std::find(all.begin(), all.end(), q), all.end()) << "x " << q.x;
        if (tolerance >= 20) {
            EXPECT_LT(kept.size(), all.size() / 2) << "a wide tolerance leaves many out";
        }
        // k walks forward to the last kept point at or before p, so each dropped point is measured
        // against the kept segment that spans it.
        std::size_t k = 0; // the kept point at or before each point
        for (const LinePoint& p : all) {
            while (k + 1 < kept.size() && kept[k + 1].x <= p.x)
                ++k;
            if (kept[k] == p)
                continue;
            ASSERT_LT(k + 1, kept.size());
            const LinePoint a = kept[k];
            const LinePoint b = kept[k + 1];
            const double drawn = a.y + (b.y - a.y) * (p.x - a.x) / (b.x - a.x);
            // The 1e-9 allows for floating-point rounding in the interpolation, which matters at
            // tolerance 0.
            EXPECT_LE(std::abs(p.y - drawn), tolerance + 1e-9) << "x " << p.x;
        }
    }
}

} // namespace
