#include "findings/findingchecks.h"

#include "exporters/exportheader.h"
#include "findings/fieldlength.h"
#include "netflow/exportmessage.h"
#include "netflow/netflow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using netflow::LoadBE16;
using netflow::LoadBE32;

struct FindingChecks::Datagram {
    Stream& stream;
    std::span<const std::uint8_t> bytes; // v9: the datagram; IPFIX: the message
    std::int64_t arrivalMs;
    int version;
    std::uint32_t uptimeMs = 0; // v9 header
    std::int64_t exportMs = 0;  // the header's clock
    std::uint32_t records = 0;  // every record read: template, options and data
    std::uint32_t templateRecords = 0;
    std::uint32_t dataRecords = 0;
    std::uint32_t flowRecords = 0; // data records of templates that are not options templates
    std::uint32_t sets = 0;
    bool recordsKnown = true; // false once a data set could not be read
    // Codes already counted for this datagram: a finding counts once per datagram.
    std::array<bool, kFindingCodes> found{};
};

namespace {

// A value of up to eight big-endian bytes, as sent with reduced size or not.
// Read for every record's times, so the usual sizes take no loop.
[[gnu::always_inline]] inline std::uint64_t UnsignedValue(const netflow::FieldValue& value) {
    if (value.size == 8) {
        std::uint64_t v;
        std::memcpy(&v, value.data, 8);
        return __builtin_bswap64(v);
    }
    if (value.size == 4)
        return LoadBE32(value.data);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < value.size && i < 8; ++i)
        v = v << 8 | value.data[i];
    return v;
}

// NTP time (RFC 5905: seconds since 1900 and a binary fraction) as ms since 1970.
std::int64_t NtpToUnixMs(std::uint64_t ntp) {
    constexpr std::int64_t kNtpToUnixSeconds = 2'208'988'800;
    const auto seconds = static_cast<std::int64_t>(ntp >> 32) - kNtpToUnixSeconds;
    return seconds * 1000 + static_cast<std::int64_t>(((ntp & 0xFFFFFFFF) * 1000) >> 32);
}

// What one record's start and end say, against the message's export time.
struct TimeVerdict {
    bool endBeforeStart = false;
    bool endAfterExport = false;
    FindingFigures beforeStart{}; // start, end, kind (0 uptime, 1 instant, 2 delta)
    FindingFigures afterExport{}; // end, export, kind (0 uptime, 1 instant)
};

inline TimeVerdict JudgeTime(FindingChecks::TimeKind kind, const netflow::FieldValue& start,
                             const netflow::FieldValue& end, const netflow::FieldValue& init,
                             int version, std::uint32_t uptimeMs, std::int64_t exportMs) {
    using TimeKind = FindingChecks::TimeKind;
    TimeVerdict v;
    switch (kind) {
    case TimeKind::Uptime: {
        // Uptimes in ms: v9 against the header's uptime, IPFIX from the
        // boot time of the same record. They wrap after 49.7 days.
        const auto lastMs = static_cast<std::uint32_t>(UnsignedValue(end));
        if (start.Present()) {
            const auto firstMs = static_cast<std::uint32_t>(UnsignedValue(start));
            if (static_cast<std::int32_t>(lastMs - firstMs) < 0) {
                v.endBeforeStart = true;
                v.beforeStart = {firstMs, lastMs, 0};
            }
        }
        if (version == 9 && static_cast<std::int32_t>(lastMs - uptimeMs) > 0) {
            v.endAfterExport = true;
            v.afterExport = {lastMs, uptimeMs, 0};
        }
        if (version == 10 && init.Present()) {
            const std::int64_t endMs = static_cast<std::int64_t>(UnsignedValue(init)) + lastMs;
            if (endMs - exportMs > 1000) {
                v.endAfterExport = true;
                v.afterExport = {endMs, exportMs, 1};
            }
        }
        return v;
    }
    case TimeKind::Delta:
        // Back from the export time: the end lies nearer to it.
        if (start.Present() && UnsignedValue(end) > UnsignedValue(start)) {
            v.endBeforeStart = true;
            v.beforeStart = {static_cast<std::int64_t>(UnsignedValue(start)),
                             static_cast<std::int64_t>(UnsignedValue(end)), 2};
        }
        return v;
    case TimeKind::Seconds:
    case TimeKind::Milliseconds:
    case TimeKind::Ntp:
        break;
    }
    // The exporter's instants, as ms since the epoch.
    if (kind == TimeKind::Ntp && end.size != 8)
        return v;
    const auto instantMs = [kind](const netflow::FieldValue& f) -> std::int64_t {
        const std::uint64_t raw = UnsignedValue(f);
        if (kind == TimeKind::Seconds)
            return static_cast<std::int64_t>(raw) * 1000;
        if (kind == TimeKind::Milliseconds)
            return static_cast<std::int64_t>(raw);
        return NtpToUnixMs(raw);
    };
    const std::int64_t endMs = instantMs(end);
    if (start.Present() && start.size == end.size) {
        const std::int64_t startMs = instantMs(start);
        if (endMs < startMs) {
            v.endBeforeStart = true;
            v.beforeStart = {startMs, endMs, 1};
        }
    }
    if (endMs - exportMs > 1000) {
        v.endAfterExport = true;
        v.afterExport = {endMs, exportMs, 1};
    }
    return v;
}

bool SameLayout(const netflow::FlowTemplate& a, const netflow::FlowTemplate& b) {
    const auto& fa = a.Fields();
    const auto& fb = b.Fields();
    return a.IsOptions() == b.IsOptions() &&
           std::equal(fa.begin(), fa.end(), fb.begin(), fb.end(),
                      [](const netflow::TemplateField& x, const netflow::TemplateField& y) {
                          return x.id == y.id && x.length == y.length &&
                                 x.enterprise == y.enterprise && x.v9Scope == y.v9Scope;
                      });
}

// The bytes a template record takes in its set.
std::size_t TemplateRecordBytes(std::uint16_t version, const netflow::TemplateRecord& record) {
    if (record.withdrawal)
        return 4;
    std::size_t bytes = record.definition.IsOptions() ? 6 : 4;
    for (const netflow::TemplateField& field : record.definition.Fields())
        bytes += field.enterprise != 0 && version == 10 ? 8 : 4;
    return bytes;
}

} // namespace

FindingChecks::TemplateInfo FindingChecks::MakeInfo(netflow::FlowTemplate layout,
                                                    std::int64_t definedMs) {
    using netflow::KnownElement;
    // Each way of stating a flow's start and end, in the order of trust.
    struct Pair {
        TimeKind kind;
        KnownElement start, end;
    };
    static constexpr Pair kPairs[] = {
        {TimeKind::Milliseconds, KnownElement::FlowStartMilliseconds,
         KnownElement::FlowEndMilliseconds},
        {TimeKind::Seconds, KnownElement::FlowStartSeconds, KnownElement::FlowEndSeconds},
        {TimeKind::Ntp, KnownElement::FlowStartMicroseconds, KnownElement::FlowEndMicroseconds},
        {TimeKind::Ntp, KnownElement::FlowStartNanoseconds, KnownElement::FlowEndNanoseconds},
        {TimeKind::Uptime, KnownElement::FirstSwitched, KnownElement::LastSwitched},
        {TimeKind::Delta, KnownElement::FlowStartDeltaMicroseconds,
         KnownElement::FlowEndDeltaMicroseconds},
    };
    const auto known = [&layout](KnownElement e) -> const netflow::KnownField* {
        for (const netflow::KnownField& k : layout.Known())
            if (k.element == e)
                return &k;
        return nullptr;
    };
    TemplateInfo info;
    info.definedMs = definedMs;
    if (const netflow::KnownField* init = known(KnownElement::SystemInitTimeMilliseconds)) {
        info.hasSystemInit = true;
        info.systemInit = *init;
    }
    info.hasUptimes =
        known(KnownElement::FirstSwitched) != nullptr || known(KnownElement::LastSwitched);
    for (const Pair& pair : kPairs) {
        const netflow::KnownField* end = known(pair.end);
        if (end == nullptr || layout.IsOptions())
            continue;
        TimeSpot spot{pair.kind, pair.start, pair.end};
        spot.endOffset = end->offset;
        spot.endLength = end->length;
        if (const netflow::KnownField* start = known(pair.start)) {
            spot.hasStart = true;
            spot.startOffset = start->offset;
            spot.startLength = start->length;
        }
        info.times.push_back(spot);
    }
    info.layout = std::move(layout);
    return info;
}

FindingChecks::Stream* FindingChecks::FindStream(const StreamKey& key, std::int64_t arrivalMs) {
    if (lastUsed_ < streams_.size() && streams_[lastUsed_].key == key)
        return &streams_[lastUsed_];
    if (auto found = index_.find(key); found != index_.end()) {
        lastUsed_ = found->second;
        return &streams_[lastUsed_];
    }
    if (streams_.size() >= ExporterAccounting::kMaxStreams)
        return nullptr;
    Stream& stream = streams_.emplace_back();
    stream.key = key;
    stream.rows.fill(FindingLog::kNoRow);
    stream.firstSeenMs = arrivalMs;
    lastUsed_ = streams_.size() - 1;
    index_.emplace(key, lastUsed_);
    return &stream;
}

void FindingChecks::Found(Datagram& d, FindingCode code, std::size_t offset, FindingFigures figures,
                          bool keepLatestFigures, std::optional<Severity> severity) {
    const auto c = static_cast<std::size_t>(code);
    if (d.found[c])
        return;
    d.found[c] = true;
    // The example points into the datagram, whatever a header claimed.
    if (!d.bytes.empty() && offset >= d.bytes.size())
        offset = d.bytes.size() - 1;
    log_.Report(d.stream.rows[c], d.stream.key, code, severity.value_or(InfoOf(code).severity),
                d.arrivalMs, datagrams_, offset, figures, keepLatestFigures);
}

void FindingChecks::Check(std::span<const std::uint8_t> datagram, std::string_view address,
                          std::uint16_t port, std::int64_t arrivalMs, const CountOutcome& counted) {
    ++datagrams_;
    const ExportHeader header = ReadExportHeader(datagram);
    if (!header.hasIdentity || (header.version != 5 && header.version != 9 && header.version != 10))
        return; // too short to say whose it is: counted as malformed only
    StreamKey key{std::string(), port, header.version, true, header.streamId};
    Stream* stream = nullptr;
    if (lastUsed_ < streams_.size()) {
        const StreamKey& last = streams_[lastUsed_].key;
        if (last.streamId == key.streamId && last.version == key.version && last.port == port &&
            last.address == address)
            stream = &streams_[lastUsed_];
    }
    if (!stream) {
        key.address = std::string(address);
        stream = FindStream(key, arrivalMs);
    }
    if (!stream)
        return;
    if (counted.restarted) {
        // A new sequence and clock start here: nothing before them is compared.
        stream->hasPrevious = false;
        stream->wrongRun = 0;
        stream->hasClock = false;
    }
    Datagram d{*stream, datagram, arrivalMs, header.version};
    if (header.version == 5)
        CheckV5(d);
    else
        CheckTemplated(d);

    // The sequence field's offset: v5 16, v9 12, IPFIX 8.
    const std::size_t sequenceAt = header.version == 5 ? 16 : header.version == 9 ? 12 : 8;
    if (counted.restarted)
        Found(d, FindingCode::Restart, sequenceAt);
    if (counted.missedGrew)
        Found(d, FindingCode::Missed, sequenceAt,
              {static_cast<std::int64_t>(counted.missed), static_cast<int>(counted.unit), 0}, true);
}

void FindingChecks::CheckV5(Datagram& d) {
    const std::span<const std::uint8_t> b = d.bytes;
    const NetFlowV5Header h = netflow::DecodeHeader(b.data());
    if (h.count == 0 || h.count > kV5MaxRecords) {
        Found(d, FindingCode::V5CountRange, 2, {h.count});
        return; // nothing else in the header can be trusted
    }
    const std::size_t expected = kV5HeaderBytes + kV5RecordBytes * h.count;
    if (b.size() != expected)
        Found(d, FindingCode::LengthMismatch, 2,
              {static_cast<std::int64_t>(b.size()), static_cast<std::int64_t>(expected), 5});

    const std::size_t whole =
        std::min<std::size_t>(h.count, (b.size() - kV5HeaderBytes) / kV5RecordBytes);
    for (std::size_t i = 0; i < whole; ++i) {
        const std::size_t at = kV5HeaderBytes + i * kV5RecordBytes;
        const std::uint32_t first = LoadBE32(b.data() + at + 24);
        const std::uint32_t last = LoadBE32(b.data() + at + 28);
        // Uptimes wrap after 49.7 days: compared as signed differences.
        if (static_cast<std::int32_t>(last - first) < 0)
            Found(d, FindingCode::EndBeforeStart, at + 28, {first, last, 0});
        if (static_cast<std::int32_t>(last - h.sys_uptime) > 0)
            Found(d, FindingCode::EndAfterExport, at + 28, {last, h.sys_uptime, 0});
    }
    // Right: the sequence counts flows; wrong: it counts datagrams.
    CheckSequenceUnit(d, h.flow_sequence, h.count, {1, 1}, true);
    CheckClock(d, h.flow_sequence, std::int64_t{h.unix_secs} * 1000 + h.unix_nsecs / 1'000'000, 1);
}

void FindingChecks::CheckTemplated(Datagram& d) {
    const bool ipfix = d.version == 10;
    std::uint32_t sequence = 0;
    std::size_t headerBytes = 0;
    if (ipfix) {
        headerBytes = kIpfixHeaderBytes;
        const std::size_t length = LoadBE16(d.bytes.data() + 2);
        if (length != d.bytes.size())
            Found(
                d, FindingCode::LengthMismatch, 2,
                {static_cast<std::int64_t>(d.bytes.size()), static_cast<std::int64_t>(length), 10});
        if (length < kIpfixHeaderBytes)
            return;
        d.bytes = d.bytes.first(std::min(length, d.bytes.size()));
        d.exportMs = std::int64_t{LoadBE32(d.bytes.data() + 4)} * 1000;
        sequence = LoadBE32(d.bytes.data() + 8);
    } else {
        headerBytes = kV9HeaderBytes;
        d.uptimeMs = LoadBE32(d.bytes.data() + 4);
        d.exportMs = std::int64_t{LoadBE32(d.bytes.data() + 8)} * 1000;
        sequence = LoadBE32(d.bytes.data() + 12);
    }

    const std::span<const std::uint8_t> b = d.bytes;
    std::size_t at = headerBytes;
    bool setsWhole = true;
    while (b.size() - at >= netflow::kSetHeaderSize) {
        const std::uint16_t id = LoadBE16(b.data() + at);
        const std::uint16_t length = LoadBE16(b.data() + at + 2);
        if (length < netflow::kSetHeaderSize || length > b.size() - at) {
            Found(d, FindingCode::SetLength, at + 2,
                  {length, static_cast<std::int64_t>(b.size() - at), id});
            setsWhole = false;
            break;
        }
        ++d.sets;
        const auto body = b.subspan(at + netflow::kSetHeaderSize, length - netflow::kSetHeaderSize);
        switch (netflow::KindOfSet(static_cast<std::uint16_t>(d.version), id)) {
        case netflow::SetKind::Template:
            CheckTemplateSet(d, at, body, false);
            break;
        case netflow::SetKind::OptionsTemplate:
            CheckTemplateSet(d, at, body, true);
            break;
        case netflow::SetKind::Data:
            CheckDataSet(d, at, id, body);
            break;
        case netflow::SetKind::Reserved:
            Found(d, FindingCode::UnknownSetId, at, {id});
            break;
        }
        at += length;
    }
    // Up to three bytes after the last set are padding (RFC 3954 §5.3).

    const bool judgeable = setsWhole && d.recordsKnown;
    if (ipfix) {
        // Right: the sequence counts data records; wrong: it counts messages,
        // or template records too.
        CheckSequenceUnit(d, sequence, d.dataRecords, {1, d.dataRecords + d.templateRecords},
                          judgeable);
    } else {
        const std::uint16_t count = LoadBE16(b.data() + 2);
        if (judgeable && count != d.records) {
            // Some exporters count their flow records alone, leaving out the
            // template, options template and options data records that
            // RFC 3954 §5.1 counts too: a milder fault, as collectors that
            // read the count for flows get it right.
            const bool flowsAlone = count == d.flowRecords;
            Found(d, FindingCode::V9CountMismatch, 2, {count, d.records, d.sets, flowsAlone}, false,
                  flowsAlone ? std::optional(Severity::Warning) : std::nullopt);
        }
        // Right: the sequence counts datagrams; wrong: it counts data records,
        // or every record.
        CheckSequenceUnit(d, sequence, 1, {d.dataRecords, d.records}, judgeable);
    }
    CheckClock(d, sequence, d.exportMs, 1000);
}

void FindingChecks::CheckTemplateSet(Datagram& d, std::size_t at,
                                     std::span<const std::uint8_t> body, bool options) {
    const auto version = static_cast<std::uint16_t>(d.version);
    netflow::TemplateSetContent content = netflow::ReadTemplateSet(version, options, body);
    std::size_t recordAt = at + netflow::kSetHeaderSize;
    for (netflow::TemplateRecord& record : content.records) {
        const std::size_t thisAt = recordAt;
        recordAt += TemplateRecordBytes(version, record);
        const bool padding =
            record.templateId == 0 && (record.withdrawal || record.definition.Fields().empty());
        if (padding)
            continue; // zero bytes that pad the set
        if (record.withdrawal) {
            ++d.records;
            Found(d, FindingCode::WithdrawalOverUdp, thisAt, {record.templateId});
            // The set's own ID withdraws every template of its kind (RFC 7011 §8.1).
            const std::uint16_t all = options ? 3 : 2;
            if (record.templateId < 256 && record.templateId != all)
                Found(d, FindingCode::TemplateIdReserved, thisAt, {record.templateId});
            if (record.templateId == all) {
                for (auto it = d.stream.templates.begin(); it != d.stream.templates.end();) {
                    if (it->second.layout.IsOptions() == options) {
                        fields_ -= it->second.layout.Fields().size();
                        --templates_;
                        it = d.stream.templates.erase(it);
                    } else {
                        ++it;
                    }
                }
            } else {
                Forget(d.stream, record.templateId);
            }
            continue;
        }
        ++d.records;
        ++d.templateRecords;
        if (record.templateId < 256) {
            Found(d, FindingCode::TemplateIdReserved, thisAt, {record.templateId});
            continue;
        }
        const std::vector<netflow::TemplateField>& fields = record.definition.Fields();
        if (options && version == 10) {
            const std::uint16_t scopes = LoadBE16(d.bytes.data() + thisAt + 4);
            if (scopes == 0 || scopes > fields.size())
                Found(d, FindingCode::ScopeCount, thisAt + 4,
                      {scopes, static_cast<std::int64_t>(fields.size()), record.templateId});
        }
        std::size_t fieldAt = thisAt + (options ? 6 : 4);
        for (const netflow::TemplateField& field : fields) {
            // v9 shares the IANA meanings for field types 1-127 only (RFC 3954 §8).
            if (field.enterprise == 0 && !field.v9Scope && (version == 10 || field.id < 128)) {
                const LengthFault fault = CheckFieldLength(field.id, field.length, field.variable);
                if (fault != LengthFault::None)
                    Found(d, FindingCode::FieldLength, fieldAt + 2,
                          {field.id, field.length, static_cast<int>(fault)});
            }
            fieldAt += field.enterprise != 0 && version == 10 ? 8 : 4;
        }

        // A record length of 0 lays out nothing (the collector refuses it too).
        if (record.definition.MinRecordLength() == 0)
            continue;
        auto existing = d.stream.templates.find(record.templateId);
        if (existing != d.stream.templates.end()) {
            if (!SameLayout(existing->second.layout, record.definition))
                Found(d, FindingCode::TemplateRedefined, thisAt, {record.templateId});
            fields_ -= existing->second.layout.Fields().size();
            fields_ += fields.size();
            existing->second = MakeInfo(std::move(record.definition), d.arrivalMs);
            continue;
        }
        if (d.stream.templates.size() >= kMaxTemplatesPerStream || templates_ >= kMaxTemplates ||
            fields_ + fields.size() > kMaxFields)
            continue; // its data sets count as sets without a template
        ++templates_;
        fields_ += fields.size();
        d.stream.templates.emplace(record.templateId,
                                   MakeInfo(std::move(record.definition), d.arrivalMs));
    }
    if (content.malformed)
        Found(d, FindingCode::RecordOverrun, std::min(recordAt, at + 4 + body.size() - 1),
              {static_cast<std::int64_t>(at + 4 + body.size() - recordAt), 0, 1});
}

void FindingChecks::Forget(Stream& stream, std::uint16_t templateId) {
    if (auto it = stream.templates.find(templateId); it != stream.templates.end()) {
        fields_ -= it->second.layout.Fields().size();
        --templates_;
        stream.templates.erase(it);
    }
}

void FindingChecks::CheckDataSet(Datagram& d, std::size_t at, std::uint16_t id,
                                 std::span<const std::uint8_t> body) {
    const auto found = d.stream.templates.find(id);
    if (found == d.stream.templates.end()) {
        d.recordsKnown = false;
        if (d.arrivalMs - d.stream.firstSeenMs > kStartGraceMs)
            Found(d, FindingCode::DataBeforeTemplate, at, {id});
        return;
    }
    const TemplateInfo& info = found->second;
    const netflow::FlowTemplate& layout = info.layout;
    if (d.arrivalMs - info.definedMs > kTemplateRefreshMs)
        Found(d, FindingCode::TemplateNotRefreshed, at,
              {id, (d.arrivalMs - info.definedMs) / 1000});
    if (d.version == 10 && info.hasUptimes && !info.hasSystemInit && !d.stream.sawSystemInit &&
        !layout.IsOptions() && d.arrivalMs - d.stream.firstSeenMs > kStartGraceMs)
        Found(d, FindingCode::SysUptimeWithoutInit, at, {id});

    // The records and their times; whatever follows the last whole record
    // must be padding.
    std::size_t used = 0;
    std::uint32_t records = 0;
    if (!layout.HasVariableLength() && !layout.IsOptions() && layout.MinRecordLength() > 0) {
        // Fixed-length records, the usual case: their times are judged in
        // place, and only a set with a fault is read again to name the
        // first record that shows it.
        const std::size_t stride = layout.MinRecordLength();
        records = static_cast<std::uint32_t>(body.size() / stride);
        used = records * stride;
        for (const TimeSpot& spot : info.times) {
            const auto at = [&](std::uint32_t r) {
                const std::uint8_t* record = body.data() + r * stride;
                return std::array<netflow::FieldValue, 3>{
                    spot.hasStart ? netflow::FieldValue{record + spot.startOffset, spot.startLength}
                                  : netflow::FieldValue{},
                    netflow::FieldValue{record + spot.endOffset, spot.endLength},
                    info.systemInit ? netflow::FieldValue{record + info.systemInit->offset,
                                                          info.systemInit->length}
                                    : netflow::FieldValue{}};
            };
            bool suspect = false;
            for (std::uint32_t r = 0; r < records && !suspect; ++r) {
                const auto [start, end, init] = at(r);
                const TimeVerdict v =
                    JudgeTime(spot.kind, start, end, init, d.version, d.uptimeMs, d.exportMs);
                suspect = v.endBeforeStart || v.endAfterExport;
            }
            for (std::uint32_t r = 0; suspect && r < records; ++r) {
                const auto [start, end, init] = at(r);
                CheckTime(d, spot.kind, start, end, init);
            }
        }
    } else {
        netflow::RecordValues values;
        while (used < body.size()) {
            const std::span<const std::uint8_t> rest = body.subspan(used);
            const std::size_t length = netflow::ReadRecord(layout, rest, values);
            if (length == 0)
                break;
            ++records;
            if (layout.IsOptions()) {
                if (values[netflow::KnownElement::SystemInitTimeMilliseconds].Present())
                    d.stream.sawSystemInit = true;
            } else {
                for (const TimeSpot& spot : info.times)
                    if (values[spot.end].Present())
                        CheckTime(d, spot.kind, values[spot.start], values[spot.end],
                                  values[netflow::KnownElement::SystemInitTimeMilliseconds]);
            }
            used += length;
        }
    }
    d.records += records;
    d.dataRecords += records;
    if (!layout.IsOptions())
        d.flowRecords += records;
    const std::size_t left = body.size() - used;
    const bool zeros = std::all_of(body.begin() + static_cast<std::ptrdiff_t>(used), body.end(),
                                   [](std::uint8_t byte) { return byte == 0; });
    if (left >= 4 || !zeros)
        Found(d, FindingCode::RecordOverrun, at + 4 + used,
              {static_cast<std::int64_t>(left), id, 0});
}

void FindingChecks::CheckTime(Datagram& d, TimeKind kind, const netflow::FieldValue& start,
                              const netflow::FieldValue& end, const netflow::FieldValue& init) {
    const TimeVerdict v = JudgeTime(kind, start, end, init, d.version, d.uptimeMs, d.exportMs);
    const auto endAt = static_cast<std::size_t>(end.data - d.bytes.data());
    if (v.endBeforeStart)
        Found(d, FindingCode::EndBeforeStart, endAt, v.beforeStart);
    if (v.endAfterExport)
        Found(d, FindingCode::EndAfterExport, endAt, v.afterExport);
}

void FindingChecks::CheckSequenceUnit(Datagram& d, std::uint32_t sequence, std::uint32_t rightStep,
                                      std::array<std::uint32_t, 2> wrongSteps, bool judgeable) {
    Stream& s = d.stream;
    if (s.hasPrevious) {
        const std::uint32_t step = sequence - s.previousSequence;
        int way = -1;
        if (step != s.rightStep)
            for (int i = 0; i < 2; ++i)
                if (s.wrongSteps[static_cast<std::size_t>(i)] != s.rightStep &&
                    step == s.wrongSteps[static_cast<std::size_t>(i)]) {
                    way = i;
                    break;
                }
        if (way >= 0 && (s.wrongWay < 0 || s.wrongWay == way)) {
            s.wrongWay = way;
            if (++s.wrongRun >= kSequenceUnitRun)
                Found(d, FindingCode::SequenceUnit,
                      d.version == 5   ? 16
                      : d.version == 9 ? 12
                                       : 8,
                      {d.version, way, s.wrongRun});
        } else if (step == s.rightStep || way >= 0) {
            // Counted right, or the other wrong way: a run starts over.
            s.wrongWay = way;
            s.wrongRun = way >= 0 ? 1 : 0;
        }
        // Anything else (a gap, a datagram out of order) neither proves nor
        // breaks a run.
    }
    s.hasPrevious = judgeable;
    s.previousSequence = sequence;
    s.rightStep = rightStep;
    s.wrongSteps = wrongSteps;
}

void FindingChecks::CheckClock(Datagram& d, std::uint32_t sequence, std::int64_t clockMs,
                               int resolutionMs) {
    Stream& s = d.stream;
    const std::int64_t offset = d.arrivalMs - clockMs;
    // A clock of whole seconds lies up to a second behind the arrival.
    if (offset < -kClockOffsetMs || offset > kClockOffsetMs + (resolutionMs - 1))
        Found(d, FindingCode::ClockOffset, d.version == 5 ? 8 : 4, {offset, resolutionMs, 0}, true);
    // Compared only with the newest datagram in sequence order, so that a
    // late datagram's older time is no fault.
    if (s.hasClock && static_cast<std::int32_t>(sequence - s.clockSequence) <= 0)
        return;
    if (s.hasClock && s.clockMs - clockMs > 1000)
        Found(d, FindingCode::ExportTimeBackwards, d.version == 5 ? 8 : 4,
              {s.clockMs - clockMs, 0, 0});
    s.hasClock = true;
    s.clockSequence = sequence;
    s.clockMs = clockMs;
}

void FindingChecks::Reset() {
    streams_.clear();
    index_.clear();
    lastUsed_ = 0;
    datagrams_ = 0;
    templates_ = 0;
    fields_ = 0;
}
