#include "findings/findinglog.h"

void FindingLog::Report(std::uint32_t& row, const StreamKey& stream, FindingCode code,
                        Severity severity, std::int64_t atMs, std::uint64_t datagram,
                        std::size_t offset, const FindingFigures& figures, bool keepLatestFigures) {
    std::lock_guard lock(mutex_);
    // A row remembered from before a Reset is gone.
    if (row == kNoRow || row >= rows_.size()) {
        if (rows_.size() >= kMaxFindings) {
            ++untracked_;
            return;
        }
        Finding& added = rows_.emplace_back();
        added.stream = stream;
        added.code = code;
        added.severity = severity;
        added.firstSeenMs = atMs;
        added.exampleDatagram = datagram;
        added.exampleOffset = offset;
        added.figures = figures;
        row = static_cast<std::uint32_t>(rows_.size() - 1);
    }
    Finding& finding = rows_[row];
    ++finding.count;
    // Error < Warning < Note: the most severe occurrence sets the row's.
    if (severity < finding.severity) {
        finding.severity = severity;
        finding.figures = figures;
    }
    finding.lastSeenMs = atMs;
    if (keepLatestFigures)
        finding.figures = figures;
}

std::vector<Finding> FindingLog::Snapshot() const {
    std::lock_guard lock(mutex_);
    return rows_;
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
