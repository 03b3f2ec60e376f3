/*
 * Keeps one Finding row per stream and code in a bounded vector, guarded by a single mutex that
 * each public method takes. Callers keep the row index for their stream and code and pass it by
 * reference. RowOf appends a row on first use and writes its index back, so later calls go
 * straight to the row. Report counts occurrences, Restate overwrites the count, Snapshot copies
 * the counted rows out, and Reset empties the table. After a Reset, any remembered index at or
 * past the table's size is treated as no row.
 */
#include "findings/findinglog.h"

#include <algorithm>
#include <iterator>

namespace {

// A row's first occurrence: it sets the example and the severity.
void Start(Finding& finding, Severity severity, std::int64_t atMs, std::uint64_t datagram,
           std::size_t offset, const FindingFigures& figures) {
    finding.severity = severity;
    finding.firstSeenMs = atMs;
    finding.exampleDatagram = datagram;
    finding.exampleOffset = offset;
    finding.figures = figures;
}

} // namespace

Finding* FindingLog::RowOf(std::uint32_t& row, const StreamKey& stream, FindingCode code) {
    // A row remembered from before a Reset is gone.
    if (row != kNoRow && row < rows_.size())
        return &rows_[row];
    // Once 16384 rows exist, a new stream and code pair is only tallied in untracked_, while
    // existing rows keep counting.
    if (rows_.size() >= kMaxFindings) {
        ++untracked_;
        return nullptr;
    }
    Finding& added = rows_.emplace_back();
    added.stream = stream;
    added.code = code;
    // The index is written back so the caller's next call for this pair skips the append.
    row = static_cast<std::uint32_t>(rows_.size() - 1);
    return &added;
}

void FindingLog::Report(std::uint32_t& row, const StreamKey& stream, FindingCode code,
                        Severity severity, std::int64_t atMs, std::uint64_t datagram,
                        std::size_t offset, const FindingFigures& figures, bool keepLatestFigures) {
    std::lock_guard lock(mutex_);
    Finding* finding = RowOf(row, stream, code);
    if (finding == nullptr)
        return;
    // A count of 0 marks a fresh row, or one that Restate set to 0, so this occurrence becomes the
    // example.
    if (finding->count == 0)
        Start(*finding, severity, atMs, datagram, offset, figures);
    ++finding->count;
    // Error < Warning < Note: the most severe occurrence sets the row's.
    if (severity < finding->severity) {
        finding->severity = severity;
        finding->figures = figures;
    }
    finding->lastSeenMs = atMs;
    if (keepLatestFigures)
        finding->figures = figures;
}

void FindingLog::Restate(std::uint32_t& row, const StreamKey& stream, FindingCode code,
                         Severity severity, std::int64_t atMs, std::uint64_t datagram,
                         std::size_t offset, const FindingFigures& figures, std::uint64_t count) {
    std::lock_guard lock(mutex_);
    // Setting 0 on a pair that has no row would only add an empty row, so that case returns early.
    if (count == 0 && (row == kNoRow || row >= rows_.size()))
        return; // nothing to take back
    Finding* finding = RowOf(row, stream, code);
    if (finding == nullptr)
        return;
    // Only a rising count moves lastSeenMs; a count taken back keeps the time of the last real
    // occurrence.
    if (count > finding->count) {
        if (finding->count == 0)
            Start(*finding, severity, atMs, datagram, offset, figures);
        finding->lastSeenMs = atMs;
    }
    finding->count = count;
    finding->figures = figures;
}

std::vector<Finding> FindingLog::Snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<Finding> counted;
    counted.reserve(rows_.size());
    // Rows at count 0 stay in the table so their indexes remain valid, but they are left out of
    // the copy.
    std::copy_if(rows_.begin(), rows_.end(), std::back_inserter(counted),
                 [](const Finding& f) { return f.count > 0; });
    return counted;
}

std::uint64_t FindingLog::Untracked() const {
    std::lock_guard lock(mutex_);
    return untracked_;
}

void FindingLog::Reset() {
    std::lock_guard lock(mutex_);
    rows_.clear();
    untracked_ = 0;
}

bool AnyErrorFinding(const std::vector<Finding>& findings) {
    for (const Finding& finding : findings)
        if (finding.severity == Severity::Error)
            return true;
    return false;
}
