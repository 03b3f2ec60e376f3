/*
 * Keeps figures for each exporter stream from decoded messages. Count finds or makes the stream a
 * message belongs to, and CountMessage adds its datagram, record and malformed counts and feeds
 * the sequence, uptime, rate and sFlow trackers. Streams with a decoder stream id are found
 * through placeOf_, which maps that id to a place in streams_; datagrams without one are matched
 * by address, port and version. Count, Snapshot and Reset take the mutex around the streams, and
 * Reset also clears the serial that lets Count skip a message it has just counted.
 */
#include "exporters/exporteraccounting.h"

#include "exporters/samplingtext.h"

#include <algorithm>

// Sums every kind, each datagram having added to one kind at most.
std::uint64_t StreamFigures::MalformedTotal() const {
    std::uint64_t total = 0;
    for (std::uint64_t n : malformed)
        total += n;
    return total;
}

namespace {

// What a header's sequence number counts: flows for v5, datagrams for v9 and sFlow, data records
// for IPFIX, and nothing for other versions.
SequenceUnit UnitOf(const StreamKey& key) {
    if (key.sflow) // sFlow v5: one datagram sequence number per datagram
        return SequenceUnit::Datagrams;
    switch (key.version) {
    case 5:
        return SequenceUnit::Flows;
    case 9:
        return SequenceUnit::Datagrams;
    case 10:
        return SequenceUnit::Records;
    default:
        return SequenceUnit::None;
    }
}

} // namespace

// Appends a stream; streams_ only grows until Reset, so places already stored in placeOf_ keep
// pointing at their streams.
ExporterAccounting::Stream& ExporterAccounting::Add(const netflow::DecodedMessage& message,
                                                    StreamKey key) {
    Stream& stream = streams_.emplace_back();
    stream.figures.unit = UnitOf(key);
    stream.figures.key = std::move(key);
    stream.address = message.streamKey.address;
    stream.firstSeenMs = message.arrivalMs;
    return stream;
}

// A known id maps straight to its place; a new id gets the next place unless kMaxStreams streams
// exist, in which case nothing is stored and the caller counts the datagram as untracked.
ExporterAccounting::Stream* ExporterAccounting::Find(const netflow::DecodedMessage& message) {
    const netflow::StreamId id = message.stream;
    if (id < placeOf_.size() && placeOf_[id] != kNoPlace)
        return &streams_[placeOf_[id]];
    if (streams_.size() >= kMaxStreams)
        return nullptr;
    if (id >= placeOf_.size())
        placeOf_.resize(id + 1, kNoPlace);
    // Stored before Add appends, so it equals the index the new stream will take.
    placeOf_[id] = static_cast<std::uint32_t>(streams_.size());
    const netflow::StreamKey& key = message.streamKey;
    // An sFlow stream is keyed by its agent address text, with port and version left 0.
    if (key.sflow)
        return &Add(message,
                    StreamKey{netflow::AddressText(key.address), 0, 0, true, key.domain, true});
    return &Add(message, StreamKey{std::string(message.exporter.address), key.port, key.version,
                                   true, key.domain});
}

// For a datagram without a stream id: among streams with the same address and port, and the same
// version unless it is -1, takes the one seen last; only when none matches is a new stream made
// with that version.
ExporterAccounting::Stream* ExporterAccounting::FindForShort(const netflow::DecodedMessage& message,
                                                             int version) {
    const netflow::StreamKey& sender = message.streamKey;
    std::size_t best = streams_.size();
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const StreamFigures& f = streams_[i].figures;
        if (f.key.port != sender.port || streams_[i].address != sender.address)
            continue;
        if (version >= 0 && f.key.version != version)
            continue;
        // >= lets the later of two streams with equal lastSeenMs win.
        if (best == streams_.size() || f.lastSeenMs >= streams_[best].figures.lastSeenMs)
            best = i;
    }
    if (best < streams_.size())
        return &streams_[best];
    // Streams without identity are looked for as above, never by number.
    if (streams_.size() >= kMaxStreams)
        return nullptr;
    return &Add(message,
                StreamKey{std::string(message.exporter.address), sender.port, version, false, 0});
}

namespace {

// Every cut message, template, record or sFlow sample, and an sFlow count mismatch, counts as Cut,
// which is also the fallback for a kind outside the switch.
MalformedKind MalformedKindOf(netflow::Fault::Kind kind) {
    using Kind = netflow::Fault::Kind;
    switch (kind) {
    case Kind::ShorterThanHeader:
        return MalformedKind::ShorterThanHeader;
    case Kind::MessageCut:
    case Kind::TemplateCut:
    case Kind::RecordCut:
    case Kind::SflowSampleCut:
    case Kind::SflowRecordCut:
    case Kind::SflowCountMismatch:
        return MalformedKind::Cut;
    case Kind::CountAbove30:
        return MalformedKind::CountAbove30;
    case Kind::BadSetLength:
        return MalformedKind::BadSetLength;
    case Kind::UnknownTemplate:
        return MalformedKind::UnknownTemplateSet;
    }
    return MalformedKind::Cut;
}

} // namespace

// A message with the same nonzero serial as the last one returns the stored outcome, so counting
// one message twice adds nothing.
const CountOutcome& ExporterAccounting::Count(const netflow::DecodedMessage& message) {
    if (message.serial != 0 && message.serial == lastSerial_)
        return lastOutcome_;
    lastSerial_ = message.serial;
    // -1 marks a datagram too short to hold a version, which FindForShort then does not filter on.
    const int version = message.datagram.size() < 2 ? -1 : message.header.version;

    lastOutcome_ = {};
    std::lock_guard lock(mutex_);
    // When streamOverflow is set the datagram goes untracked; with no stream id and no overflow it
    // is matched by sender.
    Stream* stream = message.stream != netflow::kNoStream ? Find(message)
                     : message.streamOverflow             ? nullptr
                                                          : FindForShort(message, version);
    if (stream == nullptr) {
        ++untrackedDatagrams_;
        return lastOutcome_;
    }
    lastOutcome_.stream = static_cast<std::size_t>(stream - streams_.data());
    CountMessage(*stream, message);
    return lastOutcome_;
}

void ExporterAccounting::CountMessage(Stream& stream, const netflow::DecodedMessage& message) {
    using FaultKind = netflow::Fault::Kind;
    const netflow::MessageHeader& header = message.header;
    const std::int64_t arrivalMs = message.arrivalMs;
    StreamFigures& f = stream.figures;
    ++f.datagrams;
    f.lastSeenMs = arrivalMs;
    // A datagram counts once, as its first fault.
    if (!message.faults.empty())
        ++f.malformed[static_cast<std::size_t>(MalformedKindOf(message.faults.front().kind))];
    // A v5 count above 30 cannot be right, so neither can the rest of the
    // header be trusted: it must not move the sequence tracking.
    if (!header.whole || message.HasFault(FaultKind::CountAbove30))
        return;

    // records feed the totals and rate; units is how far the sequence number should move. Example:
    // a v9 count of 5 with 2 template records gives 3 records and 1 unit.
    std::uint32_t records = 0;
    std::uint32_t units = 0;
    bool unitsKnown = true;
    // sFlow counts flow samples as records and moves its datagram sequence by 1.
    if (header.sflow) {
        for (const netflow::SflowSample& sample : message.sflow.samples)
            records += sample.kind == netflow::SflowSampleKind::Flow;
        units = 1;
    } else if (header.version == 5) {
        records = message.v5RecordCount;
        units = header.count;
        f.sampling.v5Field = header.samplingInterval;
    } else {
        // An options record that states no sampling in the table's words
        // leaves what the exporter said before.
        if (message.sampling && !SamplingText(*message.sampling).empty())
            f.sampling.options = message.sampling;
        if (header.version == 9) {
            // The header counts template records too.
            records =
                header.count > message.templateRecords ? header.count - message.templateRecords : 0;
            units = 1;
        } else {
            records = message.dataRecords;
            units = message.dataRecords;
            // IPFIX sequence numbers count data records: after a fault that
            // hides some of them, the next datagram only sets the expectation.
            unitsKnown = std::all_of(
                message.faults.begin(), message.faults.end(),
                [](const netflow::Fault& fault) { return fault.kind == FaultKind::TemplateCut; });
        }
    }
    f.records += records;
    lastOutcome_.records = records;
    stream.rate.Add(arrivalMs, records);

    const std::uint64_t missedBefore = f.missed;
    const std::uint64_t restartsBefore = f.restarts;
    // Uptime comes first, so a restart it detects resets the sequence before this datagram's
    // number is tracked.
    if (header.HasUptime())
        TrackUptime(stream, header.sysUptimeMs, arrivalMs);
    if (header.sflow) {
        // An agent starts its datagram sequence at 1 again when it restarts.
        if (header.sequence == 1 && stream.sequence.Expected() > 2 &&
            stream.sequence.Restarts() == restartsBefore) {
            stream.sequence.CountRestart();
            stream.sequence.StartOver();
        }
    }
    stream.sequence.Track(header.sequence, units, arrivalMs, unitsKnown);
    if (header.sflow) {
        // A restart from either uptime or sequence also starts the sFlow source counts over.
        if (stream.sequence.Restarts() != restartsBefore)
            stream.sflowSources.StartOver();
        stream.sflowSources.Count(message.sflow, arrivalMs);
    }
    f.missed = stream.sequence.Missed();
    f.outOfOrder = stream.sequence.OutOfOrder();
    f.restarts = stream.sequence.Restarts();
    lastOutcome_.restarted = f.restarts > restartsBefore;
    lastOutcome_.missedChanged = f.missed != missedBefore;
    lastOutcome_.missed = f.missed;
    // The gaps still open: opened minus filled.
    lastOutcome_.missingGaps = stream.sequence.GapsOpened() - stream.sequence.GapsFilled();
    lastOutcome_.unit = f.unit;

    if (!header.HasExportTime())
        return; // an sFlow agent states its uptime only
    f.hasClockOffset = true;
    // Example: arrival at 10,000 ms and export time 9,200 ms give an offset of 800 ms; v5 states
    // nanoseconds, so 1 ms resolution, the others whole seconds, so 1000.
    f.clockOffsetMs = arrivalMs - header.ExportMs();
    f.clockResolutionMs = header.version == 5 ? 1 : 1000;
}

void ExporterAccounting::TrackUptime(Stream& stream, std::uint32_t uptimeMs,
                                     std::int64_t arrivalMs) {
    const auto takeHighest = [&] {
        stream.hasUptime = true;
        stream.highestUptimeMs = uptimeMs;
        stream.highestUptimeArrivalMs = arrivalMs;
    };
    if (!stream.hasUptime || uptimeMs >= stream.highestUptimeMs) {
        takeHighest();
        return;
    }
    // Below the highest uptime: either the counter wrapped at 2^32 since, in
    // which case it moved ahead by about the time that passed here, or it went
    // back. (A signed 32-bit difference would take a restart after 24.9 days
    // of uptime for a move ahead.)
    const std::uint32_t ahead = uptimeMs - stream.highestUptimeMs; // with the wrap
    // Example: highest 4,294,967,000 and now 500 give ahead 796 after the wrap, taken as the new
    // highest when at least 796 less kRestartUptimeDropMs has elapsed.
    const std::int64_t elapsedMs =
        std::max<std::int64_t>(0, arrivalMs - stream.highestUptimeArrivalMs);
    if (ahead <= elapsedMs + kRestartUptimeDropMs) {
        takeHighest();
        return;
    }
    // Otherwise it went back: a drop above kRestartUptimeDropMs counts a restart and starts the
    // sequence over; a smaller drop keeps the old highest.
    if (stream.highestUptimeMs - uptimeMs > kRestartUptimeDropMs) {
        stream.sequence.CountRestart();
        stream.sequence.StartOver();
        takeHighest();
    }
}

// Copies each stream's figures, adding sFlow source figures only to sFlow streams and a record
// rate worked out at nowMs.
ExporterSnapshot ExporterAccounting::Snapshot(std::int64_t nowMs) const {
    ExporterSnapshot snapshot;
    std::lock_guard lock(mutex_);
    snapshot.streams.reserve(streams_.size());
    for (const Stream& stream : streams_) {
        snapshot.streams.push_back(stream.figures);
        if (stream.figures.key.sflow)
            snapshot.streams.back().sflow = stream.sflowSources.Figures();
        snapshot.streams.back().recordsPerSecond = stream.rate.PerSecond(nowMs, stream.firstSeenMs);
    }
    snapshot.untrackedDatagrams = untrackedDatagrams_;
    return snapshot;
}

// Clearing lastSerial_ makes the next message count even when its serial matches the last one.
void ExporterAccounting::Reset() {
    std::lock_guard lock(mutex_);
    streams_.clear();
    placeOf_.clear();
    untrackedDatagrams_ = 0;
    lastSerial_ = 0;
}
