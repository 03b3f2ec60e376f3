// The findings of a listening run: one row per exporter stream and code, with
// how often it was seen, when, and where (datagram number and byte offset).
// Report runs on the listener thread; Snapshot and AnyError may be called
// from any other thread and hold the lock only while they copy.
#pragma once

#include "exporters/exporteraccounting.h"
#include "findings/findingcode.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// The figures a finding's sentence is made of; their meaning depends on the
// code (see findingtext.cpp), so that the checks make no text.
using FindingFigures = std::array<std::int64_t, 4>;

struct Finding {
    StreamKey stream;
    FindingCode code{};
    // The code's severity, or a milder one for a variant of it that real
    // exporters ship (see the README); the most severe seen stays.
    Severity severity = Severity::Error;
    std::uint64_t count = 0;
    std::int64_t firstSeenMs = 0;
    std::int64_t lastSeenMs = 0;
    // The first datagram that showed it: its number since start (1 is the
    // first datagram received) and the byte offset where it applies.
    std::uint64_t exampleDatagram = 0;
    std::size_t exampleOffset = 0;
    FindingFigures figures{}; // of the example, or running totals (missed, restart)
};

class FindingLog {
public:
    // Rows kept at most; a flood of made-up senders cannot take more.
    static constexpr std::size_t kMaxFindings = 16384;
    // No row yet for this stream and code.
    static constexpr std::uint32_t kNoRow = UINT32_MAX;

    // Counts one occurrence. `row` is the caller's memory of this stream and
    // code's row (kNoRow at first), so that a repeated finding costs no
    // search. When `keepLatestFigures`, the figures are replaced each time
    // (running totals); otherwise those of the first occurrence stay.
    void Report(std::uint32_t& row, const StreamKey& stream, FindingCode code, Severity severity,
                std::int64_t atMs, std::uint64_t datagram, std::size_t offset,
                const FindingFigures& figures, bool keepLatestFigures = false);

    // Sets the row's count to `count`, for a finding whose occurrences can
    // be taken back (a gap that late datagrams fill); the figures are
    // replaced. A row at 0 is left out of the snapshot, and when it counts
    // again, its first time and example start over from this occurrence.
    void Restate(std::uint32_t& row, const StreamKey& stream, FindingCode code, Severity severity,
                 std::int64_t atMs, std::uint64_t datagram, std::size_t offset,
                 const FindingFigures& figures, std::uint64_t count);

    // The rows that count at least once.
    std::vector<Finding> Snapshot() const;
    // Occurrences not kept because the table was full.
    std::uint64_t Untracked() const;
    void Reset();

private:
    // The row `row` remembers, added when new; nullptr when the table is full.
    // With the lock held.
    Finding* RowOf(std::uint32_t& row, const StreamKey& stream, FindingCode code);

    mutable std::mutex mutex_;
    std::vector<Finding> rows_;
    std::uint64_t untracked_ = 0;
};

// Whether any of `findings` has error severity.
bool AnyErrorFinding(const std::vector<Finding>& findings);
