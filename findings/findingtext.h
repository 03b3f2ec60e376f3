// The texts of the Findings table: column titles, the sentence of each
// finding, its cells and the table as CSV. Shared by the window, its Copy and
// Save, and the command line, so all say the same.
#pragma once

#include "findings/findinglog.h"
#include "report/datetimetext.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

enum class FindingColumn {
    Exporter,
    Stream,
    Severity,
    Code,
    Finding,
    Count,
    FirstSeen,
    LastSeen,
    Example,
};
inline constexpr int kFindingColumns = 9;

const char* FindingColumnTitle(FindingColumn column);

// One plain sentence with the figures, e.g. "count is 2 but the datagram
// holds 31 records". `droppedDatagrams` is this computer's socket drops
// since start (-1 when the system does not say), for "missed".
std::string FindingSentence(const Finding& finding, long long droppedDatagrams);

// One cell's text; `timeText` formats the times as the log's time column.
std::string FindingCellText(const Finding& finding, FindingColumn column, DateTimeText& timeText,
                            long long droppedDatagrams);

// The table as CSV: the header line first, every line ending in `lineEnd`.
std::string FindingsCsv(const std::vector<Finding>& findings, DateTimeText& timeText,
                        long long droppedDatagrams, std::string_view lineEnd = "\r\n");
// The same written to `out`, for the command line; false when writing failed.
bool WriteFindingsCsv(std::ostream& out, const std::vector<Finding>& findings,
                      DateTimeText& timeText, long long droppedDatagrams);
