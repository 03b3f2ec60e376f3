// Follows one stream's sequence numbers: what never arrived (missed), what
// arrived behind the expected number (out of order) and restarts. Sequence
// numbers wrap at 2^32. A late datagram fills the gap that it left, so the
// missed count holds only what is still missing.
#pragma once

#include <cstdint>
#include <deque>

class SequenceTracker {
public:
    // How far behind the expected number a datagram may arrive and still be
    // taken for a late one; further back is a restart of the exporter.
    static constexpr std::uint32_t kReorderWindow = 4096;
    // The most sequence units an exporter is taken to send in a second. A
    // jump ahead by more than this for the time since the datagram that set
    // the expectation (one second at least) could not have been made: the
    // exporter restarted, for instance from a high number back to 0.
    static constexpr std::uint32_t kMaxUnitsPerSecond = 1u << 22;

    enum class Outcome { First, InOrder, Gap, Late, Restart };

    // One datagram with sequence number `sequence` that accounts for `units`
    // sequence units (flows, datagrams or records), arrived at `arrivalMs`.
    // `unitsKnown` is false when the datagram's units could not be counted:
    // the next datagram then only sets the expectation again.
    Outcome Track(std::uint32_t sequence, std::uint32_t units, std::int64_t arrivalMs,
                  bool unitsKnown = true);

    // Forgets the expectation and the open gaps, as after a restart seen by
    // other means; the counts stay.
    void StartOver();

    // The sequence number the next datagram should bring; 0 before any.
    std::uint32_t Expected() const { return hasExpected_ ? expected_ : 0; }
    std::uint64_t Missed() const { return missed_; }
    // Gaps opened, and of them those that late datagrams filled whole: a
    // gap still (partly) missing counts in the difference.
    std::uint64_t GapsOpened() const { return gapsOpened_; }
    std::uint64_t GapsFilled() const { return gapsFilled_; }
    std::uint64_t OutOfOrder() const { return outOfOrder_; }
    std::uint64_t Restarts() const { return restarts_; }
    void CountRestart() { ++restarts_; }

private:
    struct Gap {
        std::uint32_t start;
        std::uint32_t length;
        // The gap this piece is left of: a late datagram in the middle of a
        // gap splits it into pieces that lie side by side in gaps_.
        std::uint64_t opened;
    };
    // Takes [sequence, sequence + units) out of the open gaps.
    void Fill(std::uint32_t sequence, std::uint32_t units);

    // Enough to fill gaps within the reorder window even from small datagrams.
    static constexpr std::size_t kMaxOpenGaps = 256;

    bool hasExpected_ = false;
    std::uint32_t expected_ = 0;
    std::int64_t expectedSetMs_ = 0; // arrival of the datagram that set expected_
    std::deque<Gap> gaps_;           // oldest first
    std::uint64_t missed_ = 0;
    std::uint64_t gapsOpened_ = 0;
    std::uint64_t gapsFilled_ = 0;
    std::uint64_t evictedUpTo_ = 0; // the latest forgotten piece's gap
    std::uint64_t outOfOrder_ = 0;
    std::uint64_t restarts_ = 0;
};
