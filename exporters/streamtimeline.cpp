#include "exporters/streamtimeline.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

std::int32_t AddClamped(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = std::int64_t{a} + b;
    if (sum > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (sum < std::numeric_limits<std::int32_t>::min() + 1)
        return std::numeric_limits<std::int32_t>::min() + 1;
    return static_cast<std::int32_t>(sum);
}

std::uint32_t AddClamped(std::uint32_t a, std::uint32_t b) {
    return b > std::numeric_limits<std::uint32_t>::max() - a
               ? std::numeric_limits<std::uint32_t>::max()
               : a + b;
}

void Merge(RateBucket& into, const RateBucket& later) {
    into.records = AddClamped(into.records, later.records);
    into.datagrams = AddClamped(into.datagrams, later.datagrams);
    into.missed = AddClamped(into.missed, later.missed);
    into.agentDrops = AddClamped(into.agentDrops, later.agentDrops);
    if (later.clockOffsetMs != RateBucket::kNoClock)
        into.clockOffsetMs = later.clockOffsetMs;
}

} // namespace

void StreamTimeline::Add(std::int64_t ms, std::uint32_t records, std::uint32_t datagrams,
                         std::int32_t missed, std::uint32_t agentDrops,
                         std::int32_t clockOffsetMs) {
    const std::int64_t second = SecondOf(ms);
    if (buckets_.empty())
        firstSecond_ = second;
    const std::int64_t since = second > firstSecond_ ? second - firstSecond_ : 0;
    // An instant years away (a capture's clock set wrong) would coarsen the
    // buckets to nothing; it goes into the last bucket the ring can hold.
    constexpr std::int64_t kFarthest = std::int64_t{1} << 40;
    const std::int64_t offset = since < kFarthest ? since : kFarthest;
    while (offset / bucketSeconds_ >= static_cast<std::int64_t>(kBuckets))
        Coarsen();
    const auto index = static_cast<std::size_t>(offset / bucketSeconds_);
    if (index >= buckets_.size()) {
        // Grows by doubling but never past kBuckets, so that the bound holds
        // for the memory and not only for the buckets in use.
        if (index >= buckets_.capacity())
            buckets_.reserve(std::min(kBuckets, std::max(index + 1, 2 * buckets_.capacity())));
        buckets_.resize(index + 1);
    }
    Merge(buckets_[index], {records, datagrams, missed, agentDrops, clockOffsetMs});
}

void StreamTimeline::Coarsen() {
    std::vector<RateBucket> merged;
    merged.reserve(kBuckets);
    merged.resize((buckets_.size() + 1) / 2);
    for (std::size_t i = 0; i < buckets_.size(); ++i)
        Merge(merged[i / 2], buckets_[i]);
    // The first bucket starts at a multiple of the new width from the first
    // second, so a bucket's seconds stay FirstSecond + k * width.
    buckets_ = std::move(merged);
    bucketSeconds_ *= 2;
}

void StreamTimeline::Mark(std::int64_t ms, std::string code) {
    if (markers_.size() >= kMaxMarkers) {
        ++markersLeftOut_;
        return;
    }
    markers_.push_back({ms, std::move(code)});
}
