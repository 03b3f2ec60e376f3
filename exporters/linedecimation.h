// A line of many evenly spaced samples made fit for a plot a few pixels
// wide: within each pixel column only the lowest and the highest sample are
// kept, at their own x, so a spike in one sample, a second without datagrams
// and a restart's dip stay as tall on the screen as in the data, while the
// points drawn stay bounded by the width and not by the length of the run.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

struct LinePoint {
    double x = 0;
    double y = 0;

    bool operator==(const LinePoint&) const = default;
};

// The samples values[i] at x = firstX + i * stepX, NaN where there is none
// (no point, so a line joins its neighbours as it would without the sample),
// over [left, right) cut into `columns` equal columns; samples left or right
// of it count in the first or last column. Gives at most two points per
// column, oldest first: its lowest and its highest sample in the order they
// come (when all are alike, its first and its last), so a column of two
// samples or fewer keeps them all.
// No columns, or an empty window, keeps every sample.
std::vector<LinePoint> MinMaxPerColumn(std::span<const double> values, double firstX, double stepX,
                                       double left, double right, std::size_t columns);

// Leaves out each point that lies within `tolerance` (in y, at its own x) of
// the straight line between the points kept either side of it, so a level
// stretch (a line of zeros, say) is drawn as its two ends, and a line that
// wavers by less than a pixel as the few points it turns at. With no
// tolerance, only points exactly on such a line go. The first and the last
// point always stay; x must rise from each point to the next, as
// MinMaxPerColumn gives them.
void DropNearLine(std::vector<LinePoint>& points, double tolerance);
