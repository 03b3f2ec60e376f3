#include "exporters/exporteraccounting.h"

#include "exporters/samplingtext.h"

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
    if (key.version == 9 || key.version == 10)
        stream.templateKey = key.address + " " + std::to_string(key.port);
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

CountOutcome ExporterAccounting::Count(std::span<const std::uint8_t> datagram,
                                       std::string_view address, std::uint16_t port,
                                       std::int64_t arrivalMs) {
    const ExportHeader header = ReadExportHeader(datagram);
    std::lock_guard lock(mutex_);
    Stream* stream = nullptr;
    if (header.hasIdentity) {
        const bool sameAsLast = lastUsed_ < streams_.size() && [&] {
            const StreamKey& k = streams_[lastUsed_].figures.key;
            return k.hasIdentity && k.streamId == header.streamId && k.version == header.version &&
                   k.port == port && k.address == address;
        }();
        stream =
            sameAsLast
                ? &streams_[lastUsed_]
                : Find(StreamKey{std::string(address), port, header.version, true, header.streamId},
                       arrivalMs);
    } else {
        stream = FindForShort(address, port, header.version, arrivalMs);
    }
    if (stream == nullptr) {
        ++untrackedDatagrams_;
        return {};
    }
    return CountHeader(*stream, header, datagram, arrivalMs);
}

CountOutcome ExporterAccounting::CountHeader(Stream& stream, const ExportHeader& header,
                                             std::span<const std::uint8_t> datagram,
                                             std::int64_t arrivalMs) {
    StreamFigures& f = stream.figures;
    ++f.datagrams;
    f.lastSeenMs = arrivalMs;
    std::optional<MalformedKind> malformed = header.malformed;
    if (!header.trusted) {
        if (malformed)
            ++f.malformed[static_cast<std::size_t>(*malformed)];
        return {};
    }

    std::uint32_t records = 0;
    std::uint32_t units = 0;
    bool unitsKnown = true;
    if (header.version == 5) {
        const std::size_t whole = (datagram.size() - kV5HeaderBytes) / kV5RecordBytes;
        records = static_cast<std::uint32_t>(std::min<std::size_t>(header.count, whole));
        units = header.count;
        if (stream.v5Sampling != header.v5SamplingInterval) {
            stream.v5Sampling = header.v5SamplingInterval;
            f.sampling = V5SamplingText(header.v5SamplingInterval);
        }
    } else {
        // The IPFIX message ends where its header says, or where the bytes do.
        const std::span<const std::uint8_t> message =
            header.version == 9 ? datagram
                                : datagram.first(std::min(datagram.size(), header.messageBytes));
        const SetWalk walk =
            WalkSets(static_cast<std::uint16_t>(header.version), message,
                     StreamTemplates{templates_, stream.templateKey, header.streamId});
        if (walk.badSetLength && !malformed)
            malformed = MalformedKind::BadSetLength;
        if (walk.unknownTemplate && !malformed)
            malformed = MalformedKind::UnknownTemplateSet;
        if (walk.sampling)
            if (std::string text = SamplingText(*walk.sampling); !text.empty())
                f.sampling = std::move(text);
        if (header.version == 9) {
            // The header counts template records too.
            records = header.count > walk.templateRecords ? header.count - walk.templateRecords : 0;
            units = 1;
        } else {
            records = walk.dataRecords;
            units = walk.dataRecords;
            unitsKnown = !walk.unknownTemplate && !walk.badSetLength && !header.malformed;
        }
    }
    if (malformed)
        ++f.malformed[static_cast<std::size_t>(*malformed)];
    f.records += records;
    stream.rate.Add(arrivalMs, records);

    if (header.uptimeMs) {
        const std::uint32_t uptime = *header.uptimeMs;
        // Compared as signed differences so that the 49.7-day wrap of the
        // uptime counter is not taken for a restart.
        if (!stream.hasUptime || static_cast<std::int32_t>(uptime - stream.highestUptimeMs) > 0) {
            stream.highestUptimeMs = uptime;
            stream.hasUptime = true;
        } else if (static_cast<std::int32_t>(stream.highestUptimeMs - uptime) >
                   static_cast<std::int32_t>(kRestartUptimeDropMs)) {
            stream.sequence.CountRestart();
            stream.sequence.StartOver();
            stream.highestUptimeMs = uptime;
        }
    }
    const std::uint64_t missedBefore = f.missed;
    const std::uint64_t restartsBefore = f.restarts;
    stream.sequence.Track(header.sequence, units, unitsKnown);
    f.missed = stream.sequence.Missed();
    f.outOfOrder = stream.sequence.OutOfOrder();
    f.restarts = stream.sequence.Restarts();

    f.hasClockOffset = true;
    f.clockOffsetMs = arrivalMs - header.exporterClockMs;
    f.clockResolutionMs = header.clockResolutionMs;
    return {f.restarts > restartsBefore, f.missed > missedBefore, f.missed, f.unit};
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
    templates_.Clear();
}
