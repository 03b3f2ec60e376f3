#include "exporters/linedecimation.h"

#include <algorithm>
#include <cmath>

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
