// One stream over time: what arrived in each second of the run, for charts
// and for scripts. Memory is bounded for a run of any length: at most
// kBuckets buckets, each one second wide until the run outgrows them, then
// neighbours are merged and every bucket covers twice as many seconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a stream did in one bucket; sums over the bucket's seconds.
struct RateBucket {
    static constexpr std::int32_t kNoClock = INT32_MIN;

    std::uint32_t records = 0;
    std::uint32_t datagrams = 0;
    // Change of the records still missing: a gap adds, a late datagram that
    // fills one takes away again.
    std::int32_t missed = 0;
    // What the exporter says it could not send (IPFIX notSentFlowTotalCount).
    std::uint32_t agentDrops = 0;
    // Arrival minus the exporter's clock of the bucket's last datagram that
    // said its clock; kNoClock when none did.
    std::int32_t clockOffsetMs = kNoClock;

    bool operator==(const RateBucket&) const = default;
};

// Something that happened once, shown on the time axis: a restart, or the
// first time a finding was raised (its code).
struct TimelineMarker {
    std::int64_t ms = 0;
    std::string code; // "restart" or a finding's code

    bool operator==(const TimelineMarker&) const = default;
};

class StreamTimeline {
public:
    static constexpr std::size_t kBuckets = 4096;
    // Restarts kept at most; later ones are counted only.
    static constexpr std::size_t kMaxMarkers = 256;

    // Adds to the bucket of the second `ms` lies in. An instant before the
    // first bucket (a capture's clock that stepped back) goes into the first.
    void Add(std::int64_t ms, std::uint32_t records, std::uint32_t datagrams, std::int32_t missed,
             std::uint32_t agentDrops, std::int32_t clockOffsetMs = RateBucket::kNoClock);
    void Mark(std::int64_t ms, std::string code);

    bool Empty() const { return buckets_.empty(); }
    // The first bucket's start, whole seconds since the epoch.
    std::int64_t FirstSecond() const { return firstSecond_; }
    // Seconds each bucket covers: 1, 2, 4, ...
    std::int64_t BucketSeconds() const { return bucketSeconds_; }
    // From FirstSecond on, one per BucketSeconds, up to the latest one used.
    const std::vector<RateBucket>& Buckets() const { return buckets_; }
    const std::vector<TimelineMarker>& Markers() const { return markers_; }
    std::uint64_t MarkersLeftOut() const { return markersLeftOut_; }

private:
    // Halves the buckets by merging neighbours, doubling their width.
    void Coarsen();

    std::int64_t firstSecond_ = 0;
    std::int64_t bucketSeconds_ = 1;
    std::vector<RateBucket> buckets_;
    std::vector<TimelineMarker> markers_;
    std::uint64_t markersLeftOut_ = 0;
};

// Whole seconds since the epoch of an instant in ms (rounding down).
constexpr std::int64_t SecondOf(std::int64_t ms) {
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}
