#include "exporters/linedecimation.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::vector<LinePoint> MinMaxPerColumn(std::span<const double> values, double firstX, double stepX,
                                       double left, double right, std::size_t columns) {
    std::vector<LinePoint> points;
    const std::size_t n = values.size();
    const auto xOf = [&](std::size_t i) {
        return firstX + static_cast<double>(i) * stepX;
    };
    if (columns == 0 || !(right > left) || !(stepX > 0)) {
        for (std::size_t i = 0; i < n; ++i)
            if (!std::isnan(values[i]))
                points.push_back({xOf(i), values[i]});
        return points;
    }
    points.reserve(std::min(n, 2 * columns));
    const double columnWidth = (right - left) / static_cast<double>(columns);
    std::size_t i = 0;
    for (std::size_t c = 0; c < columns && i < n; ++c) {
        // The column's samples: i up to the first at or right of its right
        // edge (the last column takes the rest).
        std::size_t end = n;
        if (c + 1 < columns) {
            const double edge = left + static_cast<double>(c + 1) * columnWidth;
            const double at = std::ceil((edge - firstX) / stepX);
            end = at <= 0 ? 0 : at >= static_cast<double>(n) ? n : static_cast<std::size_t>(at);
            if (end <= i)
                continue;
        }
        std::size_t low = n;
        std::size_t high = n;
        std::size_t last = n;
        for (std::size_t k = i; k < end; ++k) {
            const double v = values[k];
            if (std::isnan(v))
                continue;
            last = k;
            if (low == n || v < values[low])
                low = k;
            if (high == n || v > values[high])
                high = k;
        }
        if (low != n) {
            if (low == high) // all alike: a flat stretch from its first to its last
                high = last;
            const std::size_t a = std::min(low, high);
            const std::size_t b = std::max(low, high);
            points.push_back({xOf(a), values[a]});
            if (b != a)
                points.push_back({xOf(b), values[b]});
        }
        i = end;
    }
    return points;
}

void DropNearLine(std::vector<LinePoint>& points, double tolerance) {
    if (points.size() < 3 || !(tolerance >= 0))
        return;
    // From the last point kept (the anchor), the slopes of a line passing
    // within the tolerance of every point since: a point whose own slope is
    // among them can end that line, and the points before it go.
    constexpr double kAll = std::numeric_limits<double>::infinity();
    std::size_t kept = 1;
    std::size_t anchor = 0;
    double low = -kAll;
    double high = kAll;
    const auto narrow = [&](std::size_t i) {
        const LinePoint a = points[anchor];
        const double dx = points[i].x - a.x;
        low = std::max(low, (points[i].y - tolerance - a.y) / dx);
        high = std::min(high, (points[i].y + tolerance - a.y) / dx);
    };
    for (std::size_t i = 1; i < points.size(); ++i) {
        const LinePoint a = points[anchor];
        const double slope = (points[i].y - a.y) / (points[i].x - a.x);
        if (slope < low || slope > high) {
            // The line would stray from a point between: it ends at the
            // point before this one, which starts the next.
            anchor = i - 1;
            points[kept++] = points[anchor];
            low = -kAll;
            high = kAll;
        }
        narrow(i);
    }
    points[kept++] = points.back();
    points.resize(kept);
}
