/*
 * Measures column texts with the fonts actually used and turns the total into a window width
 * bounded by the screen.
 */
#include "main/columnwidths.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

std::vector<int> FittingColumnWidths(const QFont& cellFont, const QFont& headerFont,
                                     const std::vector<QString>& widestTexts,
                                     const std::vector<QString>& titles) {
    const QFontMetrics cells(cellFont);
    const QFontMetrics header(headerFont);
    std::vector<int> widths;
    // Only as many columns as both lists have. A title gets 8 extra pixels, and every column 12
    // more for cell margins. A widest text of 60 with a title of 50 gives max(60, 58) + 12 = 72.
    for (std::size_t c = 0; c < widestTexts.size() && c < titles.size(); ++c)
        widths.push_back(std::max(cells.horizontalAdvance(widestTexts[c]),
                                  header.horizontalAdvance(titles[c]) + 8) +
                         12);
    return widths;
}

int WindowWidthFor(int columnsWidth, int minimum) {
    int wanted = columnsWidth + 40;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        wanted = std::min(wanted, screen->availableGeometry().width() - 40);
    return std::max(wanted, minimum);
}
