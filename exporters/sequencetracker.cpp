#include "exporters/sequencetracker.h"

#include <algorithm>

namespace {

// The furthest jump ahead an exporter could make in `elapsedMs`.
std::uint64_t MostAhead(std::int64_t elapsedMs) {
    const std::int64_t ms = std::max<std::int64_t>(elapsedMs, 1000);
    return std::uint64_t{SequenceTracker::kMaxUnitsPerSecond} * static_cast<std::uint64_t>(ms) /
           1000;
}

} // namespace

SequenceTracker::Outcome SequenceTracker::Track(std::uint32_t sequence, std::uint32_t units,
                                                std::int64_t arrivalMs, bool unitsKnown) {
    Outcome outcome = Outcome::First;
    if (hasExpected_) {
        const std::uint32_t ahead = sequence - expected_; // wraps at 2^32
        const std::uint32_t behind = expected_ - sequence;
        if (ahead == 0) {
            outcome = Outcome::InOrder;
        } else if (ahead < 0x80000000u && ahead <= MostAhead(arrivalMs - expectedSetMs_)) {
            outcome = Outcome::Gap;
            missed_ += ahead;
            gaps_.push_back({expected_, ahead, ++gapsOpened_});
            if (gaps_.size() > kMaxOpenGaps) {
                // Forgotten: it stays missing, and so do the gap's other pieces.
                evictedUpTo_ = gaps_.front().opened;
                gaps_.pop_front();
            }
        } else if (ahead >= 0x80000000u && behind <= kReorderWindow) {
            ++outOfOrder_;
            if (unitsKnown)
                Fill(sequence, units);
            // The expectation stays where the newest datagram put it.
            return Outcome::Late;
        } else {
            ++restarts_;
            gaps_.clear();
            outcome = Outcome::Restart;
        }
    }
    hasExpected_ = unitsKnown;
    expected_ = sequence + units;
    expectedSetMs_ = arrivalMs;
    if (!unitsKnown)
        gaps_.clear();
    return outcome;
}

void SequenceTracker::StartOver() {
    hasExpected_ = false;
    gaps_.clear();
}

void SequenceTracker::Fill(std::uint32_t sequence, std::uint32_t units) {
    // Positions relative to the expected number: every open gap lies behind
    // it, so they compare without wrapping trouble.
    const auto position = [this](std::uint32_t s) {
        return -static_cast<std::int64_t>(expected_ - s);
    };
    const std::int64_t from = position(sequence);
    const std::int64_t to = from + units;
    for (std::size_t i = 0; i < gaps_.size(); ++i) {
        const Gap gap = gaps_[i];
        const std::int64_t gapFrom = position(gap.start);
        const std::int64_t gapTo = gapFrom + gap.length;
        const std::int64_t overlapFrom = std::max(from, gapFrom);
        const std::int64_t overlapTo = std::min(to, gapTo);
        if (overlapFrom >= overlapTo)
            continue;
        missed_ -= static_cast<std::uint64_t>(overlapTo - overlapFrom);
        // What is left of the gap on either side of the late datagram.
        const Gap before{gap.start, static_cast<std::uint32_t>(overlapFrom - gapFrom), gap.opened};
        const Gap after{static_cast<std::uint32_t>(gap.start + (overlapTo - gapFrom)),
                        static_cast<std::uint32_t>(gapTo - overlapTo), gap.opened};
        gaps_.erase(gaps_.begin() + static_cast<std::ptrdiff_t>(i));
        std::size_t at = i;
        // The last piece of its gap gone: the whole gap arrived late. Pieces
        // stay in the order their gaps opened, so a gap's others are beside.
        const auto samePiece = [&](std::size_t j) {
            return j < gaps_.size() && gaps_[j].opened == gap.opened;
        };
        if (before.length == 0 && after.length == 0 && gap.opened > evictedUpTo_ &&
            !(i > 0 && samePiece(i - 1)) && !samePiece(i))
            ++gapsFilled_;
        if (before.length > 0)
            gaps_.insert(gaps_.begin() + static_cast<std::ptrdiff_t>(at++), before);
        if (after.length > 0)
            gaps_.insert(gaps_.begin() + static_cast<std::ptrdiff_t>(at++), after);
        i = at - 1;
    }
}
