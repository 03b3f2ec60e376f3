#include "exporters/exporteraccounting.h"

#include "exporters/samplingtext.h"

#include <algorithm>
#include <functional>

std::uint64_t StreamFigures::MalformedTotal() const {
    std::uint64_t total = 0;
    for (std::uint64_t n : malformed)
        total += n;
    return total;
}

std::size_t StreamKeyHash::operator()(const StreamKey& key) const {
    std::size_t h = std::hash<std::string>{}(key.address);
    h = h * 31 + key.port;
    h = h * 31 + static_cast<std::size_t>(key.version);
    h = h * 31 + key.streamId;
    return h * 2 + (key.hasIdentity ? 1 : 0);
}

namespace {

SequenceUnit UnitOf(int version) {
    switch (version) {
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

ExporterAccounting::Stream* ExporterAccounting::Find(const StreamKey& key, std::int64_t arrivalMs) {
    if (lastUsed_ < streams_.size() && streams_[lastUsed_].figures.key == key)
        return &streams_[lastUsed_];
    if (auto found = index_.find(key); found != index_.end()) {
        lastUsed_ = found->second;
        return &streams_[lastUsed_];
    }
    if (streams_.size() >= kMaxStreams)
        return nullptr;
    Stream& stream = streams_.emplace_back();
    stream.figures.key = key;
    stream.figures.unit = UnitOf(key.version);
    stream.firstSeenMs = arrivalMs;
    lastUsed_ = streams_.size() - 1;
    index_.emplace(key, lastUsed_);
    return &stream;
}

ExporterAccounting::Stream* ExporterAccounting::FindForShort(std::string_view address,
                                                             std::uint16_t port, int version,
                                                             std::int64_t arrivalMs) {
    std::size_t best = streams_.size();
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const StreamFigures& f = streams_[i].figures;
        if (f.key.address != address || f.key.port != port)
            continue;
        if (version >= 0 && f.key.version != version)
            continue;
        if (best == streams_.size() || f.lastSeenMs >= streams_[best].figures.lastSeenMs)
            best = i;
    }
    if (best < streams_.size())
        return &streams_[best];
    return Find(StreamKey{std::string(address), port, version, false, 0}, arrivalMs);
}

namespace {

MalformedKind MalformedKindOf(netflow::Fault::Kind kind) {
    using Kind = netflow::Fault::Kind;
    switch (kind) {
    case Kind::ShorterThanHeader:
        return MalformedKind::ShorterThanHeader;
    case Kind::MessageCut:
    case Kind::TemplateCut:
    case Kind::RecordCut:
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

bool KnownVersion(int version) {
    return version == 5 || version == 9 || version == 10;
}

} // namespace

void ExporterAccounting::Count(const netflow::DecodedMessage& message) {
    const netflow::MessageHeader& header = message.header;
    const int version = message.datagram.size() < 2 ? -1 : header.version;
    // Another version alone tells its streams apart.
    const bool hasIdentity = version >= 0 && (!KnownVersion(version) || header.hasDomain);
    const std::uint32_t streamId = KnownVersion(version) ? header.domain : 0;
    const std::string_view address = message.exporter.address;
    const std::uint16_t port = message.exporter.port;
    const std::int64_t arrivalMs = message.arrivalMs;

    lastOutcome_ = {};
    std::lock_guard lock(mutex_);
    Stream* stream = nullptr;
    if (hasIdentity) {
        const bool sameAsLast = lastUsed_ < streams_.size() && [&] {
            const StreamKey& k = streams_[lastUsed_].figures.key;
            return k.hasIdentity && k.streamId == streamId && k.version == version &&
                   k.port == port && k.address == address;
        }();
        stream = sameAsLast ? &streams_[lastUsed_]
                            : Find(StreamKey{std::string(address), port, version, true, streamId},
                                   arrivalMs);
    } else {
        stream = FindForShort(address, port, version, arrivalMs);
    }
    if (stream == nullptr) {
        ++untrackedDatagrams_;
        return;
    }
    lastOutcome_.stream = static_cast<std::size_t>(stream - streams_.data());
    CountMessage(*stream, message);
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

    std::uint32_t records = 0;
    std::uint32_t units = 0;
    bool unitsKnown = true;
    if (header.version == 5) {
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
    stream.rate.Add(arrivalMs, records);

    const std::uint64_t missedBefore = f.missed;
    const std::uint64_t restartsBefore = f.restarts;
    if (header.HasUptime())
        TrackUptime(stream, header.sysUptimeMs, arrivalMs);
    stream.sequence.Track(header.sequence, units, arrivalMs, unitsKnown);
    f.missed = stream.sequence.Missed();
    f.outOfOrder = stream.sequence.OutOfOrder();
    f.restarts = stream.sequence.Restarts();
    lastOutcome_.restarted = f.restarts > restartsBefore;
    lastOutcome_.missedChanged = f.missed != missedBefore;
    lastOutcome_.missed = f.missed;
    lastOutcome_.missingGaps = stream.sequence.GapsOpened() - stream.sequence.GapsFilled();
    lastOutcome_.unit = f.unit;

    f.hasClockOffset = true;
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
    const std::int64_t elapsedMs =
        std::max<std::int64_t>(0, arrivalMs - stream.highestUptimeArrivalMs);
    if (ahead <= elapsedMs + kRestartUptimeDropMs) {
        takeHighest();
        return;
    }
    if (stream.highestUptimeMs - uptimeMs > kRestartUptimeDropMs) {
        stream.sequence.CountRestart();
        stream.sequence.StartOver();
        takeHighest();
    }
}

ExporterSnapshot ExporterAccounting::Snapshot(std::int64_t nowMs) const {
    ExporterSnapshot snapshot;
    std::lock_guard lock(mutex_);
    snapshot.streams.reserve(streams_.size());
    for (const Stream& stream : streams_) {
        snapshot.streams.push_back(stream.figures);
        snapshot.streams.back().recordsPerSecond = stream.rate.PerSecond(nowMs, stream.firstSeenMs);
    }
    snapshot.untrackedDatagrams = untrackedDatagrams_;
    return snapshot;
}

void ExporterAccounting::Reset() {
    std::lock_guard lock(mutex_);
    streams_.clear();
    index_.clear();
    lastUsed_ = 0;
    untrackedDatagrams_ = 0;
}
