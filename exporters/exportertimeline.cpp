/*
 * Builds each tracked stream's timeline from the accounting's outcome for each datagram. Consume
 * asks ExporterAccounting::Count, which counts a message only once, and turns its cumulative
 * missed figure and the options records' running totals into per-datagram increments, stored at
 * the accounting's place for the stream. NoteHostDrops turns this computer's running socket drop
 * total into increments on a timeline of its own. One mutex guards all of it so other threads can
 * copy a timeline whole.
 */
#include "exporters/exportertimeline.h"

#include <algorithm>
#include <limits>

namespace {

std::int32_t ClampToInt32(std::int64_t value) {
    // The lower bound is one above INT32_MIN, so a clamped value never equals INT32_MIN.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min() + 1,
                                 std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t ClampToUint32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

std::uint32_t ExporterTimeline::AgentDrops(Tracked& stream,
                                           const netflow::DecodedMessage& message) {
    std::uint64_t drops = 0;
    for (const netflow::OptionsReading& options : message.optionsRecords) {
        if (!options.notSentFlowTotal)
            continue;
        const std::uint64_t total = *options.notSentFlowTotal;
        // The first total covers the time before we listened; a smaller one
        // is a counter that started again.
        if (stream.notSentTotal)
            drops += total >= *stream.notSentTotal ? total - *stream.notSentTotal : total;
        stream.notSentTotal = total;
    }
    return ClampToUint32(drops);
}

void ExporterTimeline::Consume(const netflow::DecodedMessage& message) {
    const CountOutcome& outcome = accounting_.Count(message);
    if (outcome.stream == CountOutcome::kNoStream)
        return;
    std::lock_guard lock(mutex_);
    // Places come from the accounting and stay stable until its Reset, so the vector only grows
    // here.
    if (outcome.stream >= streams_.size())
        streams_.resize(outcome.stream + 1);
    Tracked& stream = streams_[outcome.stream];
    std::int32_t missed = 0;
    if (outcome.missedChanged) {
        // The change can be negative when a late datagram fills a gap: missed going from 5 to 3
        // adds -2.
        missed = ClampToInt32(static_cast<std::int64_t>(outcome.missed) -
                              static_cast<std::int64_t>(stream.missed));
        stream.missed = outcome.missed;
    }
    const netflow::MessageHeader& header = message.header;
    // Only a whole v5, v9 or IPFIX header gives a clock; other datagrams add kNoClock.
    const bool clock =
        header.whole && (header.version == 5 || header.version == 9 || header.version == 10);
    const std::int32_t offset =
        clock ? ClampToInt32(message.arrivalMs - header.ExportMs()) : RateBucket::kNoClock;
    const std::uint32_t agentDrops =
        message.optionsRecords.empty() ? 0 : AgentDrops(stream, message);
    stream.timeline.Add(message.arrivalMs, outcome.records, 1, missed, agentDrops, offset);
    if (outcome.restarted)
        stream.timeline.Mark(message.arrivalMs, "restart");
}

void ExporterTimeline::NoteHostDrops(std::int64_t ms, long long total) {
    if (total < 0)
        return;
    std::lock_guard lock(mutex_);
    if (total < lastHostDrops_) // a new socket
        lastHostDrops_ = 0;
    // Each call adds only the drops since the previous reading: totals 10 then 14 add 4.
    const long long drops = total - lastHostDrops_;
    lastHostDrops_ = total;
    // Nothing to draw before the first datagram or drop.
    if (drops == 0 && hostDrops_.Empty())
        return;
    hostDrops_.Add(ms, 0, 0, 0, ClampToUint32(static_cast<std::uint64_t>(drops)));
}

std::optional<StreamTimeline> ExporterTimeline::Stream(std::size_t place) const {
    std::lock_guard lock(mutex_);
    if (place >= streams_.size() || streams_[place].timeline.Empty())
        return std::nullopt;
    return streams_[place].timeline;
}

StreamTimeline ExporterTimeline::HostDrops() const {
    std::lock_guard lock(mutex_);
    return hostDrops_;
}

void ExporterTimeline::Reset() {
    std::lock_guard lock(mutex_);
    streams_.clear();
    hostDrops_ = {};
    lastHostDrops_ = 0;
}
