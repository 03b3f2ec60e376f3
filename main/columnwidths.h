// Column widths for the tables of the Exporters and Templates windows: each
// column wide enough from the start for its widest expected text and its
// title, so that a value growing while the user watches is not cut off (the
// user may still resize), and a window wide enough to show them all.
#pragma once

#include <QFont>
#include <QString>

#include <vector>

// Each column's width, cell margins included.
std::vector<int> FittingColumnWidths(const QFont& cellFont, const QFont& headerFont,
                                     const std::vector<QString>& widestTexts,
                                     const std::vector<QString>& titles);

// The width of a window that shows `columnsWidth` where the screen is wide
// enough; at least `minimum`.
int WindowWidthFor(int columnsWidth, int minimum);
