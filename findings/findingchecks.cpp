#include "findings/findingchecks.h"

#include "findings/checkdatagram.h"
#include "findings/fieldlength.h"
#include "netflow/elementregistry.h"
#include "netflow/netflow.h"

#include <algorithm>
#include <cstdlib>

using netflow::LoadBE16;

namespace {

// Whether a scope field names something an option can apply to (RFC 7011
// §3.4.2.1): in v9 one of the five scope types of RFC 3954 §6.1; in IPFIX an
// element that identifies (the registry's identifier semantics), an
// address, or messageScope/sessionScope (263, 267). Enterprise elements and
// numbers the registry lacks are not judged.
bool CanScope(const netflow::TemplateField& field) {
    if (field.v9Scope)
        return field.id >= 1 && field.id <= 5;
    if (field.enterprise != 0)
        return true;
    const netflow::ElementInfo info = netflow::DescribeElement(field.id, 0);
    if (!info.known || field.id == 263 || field.id == 267)
        return true;
    using netflow::DataType;
    return info.semantics == netflow::Semantics::Identifier || info.type == DataType::Ipv4Address ||
           info.type == DataType::Ipv6Address || info.type == DataType::MacAddress;
}

} // namespace

FindingChecks::TemplateInfo FindingChecks::MakeInfo(netflow::SharedTemplate shared,
                                                    std::int64_t definedMs) {
    const netflow::FlowTemplate& layout = *shared;
    using netflow::KnownElement;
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
    // Which sides an absolute or delta element times, whatever the uptimes.
    bool startTimed = false, endTimed = false;
    for (const netflow::TimePair& pair : netflow::kTimePairs) {
        if (pair.kind == netflow::TimeKind::Uptime)
            continue;
        startTimed |= known(pair.start) != nullptr;
        endTimed |= known(pair.end) != nullptr;
    }
    info.timedByUptimes =
        (known(KnownElement::FirstSwitched) != nullptr || known(KnownElement::LastSwitched)) &&
        !(startTimed && endTimed);
    for (const netflow::TimePair& pair : netflow::kTimePairs) {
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
    if (!layout.IsOptions()) {
        std::uint32_t offset = 0;
        for (std::size_t i = 0; i < layout.Fields().size(); ++i) {
            const netflow::TemplateField& field = layout.Fields()[i];
            const NamedThing thing = ThingNamedBy(field);
            if ((thing == NamedThing::Interface || thing == NamedThing::Sampler) &&
                !field.variable && field.length >= 1 && field.length <= 8)
                info.named.push_back({thing, field.id == 302, i, offset, field.length});
            offset += field.length;
        }
    }
    info.layout = std::move(shared);
    return info;
}

FindingChecks::Stream* FindingChecks::StreamOf(const netflow::DecodedMessage& message) {
    const netflow::StreamId at = message.stream;
    if (at == netflow::kNoStream)
        return nullptr;
    if (at >= streams_.size())
        streams_.resize(at + 1);
    Stream& stream = streams_[at];
    if (!stream.used) {
        const netflow::MessageHeader& header = message.header;
        stream.used = true;
        stream.key = header.sflow
                         ? StreamKey{netflow::AddressText(message.streamKey.address),
                                     0,
                                     0,
                                     true,
                                     header.domain,
                                     true}
                         : StreamKey{std::string(message.exporter.address), message.exporter.port,
                                     header.version, true, header.domain};
        stream.rows.fill(FindingLog::kNoRow);
        stream.firstSeenMs = message.arrivalMs;
    }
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
    Heard(code, offset);
    log_.Report(d.stream.rows[c], d.stream.key, code, severity.value_or(InfoOf(code).severity),
                d.arrivalMs, d.message.number, offset, figures, keepLatestFigures);
}

void FindingChecks::Heard(FindingCode code, std::size_t offset) {
    foundAny_ = true;
    if (found_)
        found_(code, offset);
}

void FindingChecks::Consume(const netflow::DecodedMessage& message) {
    foundAny_ = false;
    const netflow::MessageHeader& header = message.header;
    const bool known =
        header.sflow || header.version == 5 || header.version == 9 || header.version == 10;
    if (!header.hasDomain || !known)
        return; // too short to say whose it is: counted as malformed only
    Stream* stream = StreamOf(message);
    if (!stream)
        return;
    // Counted once, whether the accounting's own turn came before or not.
    const CountOutcome& counted = accounting_.Count(message);
    options_.Update(message);
    if (counted.restarted) {
        // A new sequence and clock start here: nothing before them is compared.
        stream->hasPrevious = false;
        stream->wrongWays = 0;
        stream->wrongRun = 0;
        stream->hasClock = false;
        stream->sflowPools.clear();
    }
    Datagram d{*stream, message, message.datagram, message.arrivalMs, header.version};
    if (header.sflow)
        CheckSflow(d);
    else if (header.version == 5)
        CheckV5(d);
    else
        CheckTemplated(d);

    // The sequence field's offset: v5 16, v9 12, IPFIX 8, sFlow after the
    // agent address and sub-agent ID.
    const std::size_t sequenceAt = header.sflow          ? header.headerBytes - 12
                                   : header.version == 5 ? 16
                                   : header.version == 9 ? 12
                                                         : 8;
    if (counted.restarted)
        Found(d, FindingCode::Restart, sequenceAt);
    // What is still missing, as the Missed column says: a gap that late
    // datagrams fill whole is taken back, so reordering alone shows nothing.
    if (counted.missedChanged && counted.missed > 0)
        Heard(FindingCode::Missed, sequenceAt);
    if (counted.missedChanged)
        log_.Restate(stream->rows[static_cast<std::size_t>(FindingCode::Missed)], stream->key,
                     FindingCode::Missed, InfoOf(FindingCode::Missed).severity, d.arrivalMs,
                     message.number, sequenceAt,
                     {static_cast<std::int64_t>(counted.missed), static_cast<int>(counted.unit), 0},
                     counted.missingGaps);
}

void FindingChecks::CheckV5(Datagram& d) {
    const netflow::MessageHeader& h = d.message.header;
    if (!h.whole)
        return;
    if (h.count == 0 || h.count > netflow::kV5MaxRecords) {
        Found(d, FindingCode::V5CountRange, 2, {h.count});
        return; // nothing else in the header can be trusted
    }
    const std::size_t expected = netflow::kV5HeaderBytes + netflow::kV5RecordBytes * h.count;
    if (d.bytes.size() != expected)
        Found(d, FindingCode::LengthMismatch, 2,
              {static_cast<std::int64_t>(d.bytes.size()), static_cast<std::int64_t>(expected), 5});

    const std::span<const std::uint8_t> records = d.message.v5Records;
    for (std::size_t i = 0; i < d.message.v5RecordCount; ++i) {
        const std::uint8_t* record = records.data() + i * netflow::kV5RecordBytes;
        const std::uint32_t first = netflow::LoadBE32(record + 24);
        const std::uint32_t last = netflow::LoadBE32(record + 28);
        const std::size_t at = netflow::kV5HeaderBytes + i * netflow::kV5RecordBytes;
        // Uptimes wrap after 49.7 days: compared as signed differences.
        if (static_cast<std::int32_t>(last - first) < 0)
            Found(d, FindingCode::EndBeforeStart, at + 28, {first, last, 0});
        if (static_cast<std::int32_t>(last - h.sysUptimeMs) > 0)
            Found(d, FindingCode::EndAfterExport, at + 28, {last, h.sysUptimeMs, 0});
    }
    // Right: the sequence counts flows; wrong: it counts datagrams.
    CheckSequenceUnit(d, h.sequence, h.count, {1, 1}, true);
    CheckClock(d, h.sequence, h.ExportMs(), 1);
}

void FindingChecks::CheckTemplated(Datagram& d) {
    const netflow::DecodedMessage& m = d.message;
    const netflow::MessageHeader& h = m.header;
    const bool ipfix = d.version == 10;
    if (ipfix) {
        if (h.messageLength != m.datagram.size())
            Found(d, FindingCode::LengthMismatch, 2,
                  {static_cast<std::int64_t>(m.datagram.size()),
                   static_cast<std::int64_t>(h.messageLength), 10});
        d.bytes = m.message;
    }
    if (!h.whole)
        return;
    d.exportMs = h.ExportMs();
    d.clock.version = h.version;
    d.clock.sysUptimeMs = h.sysUptimeMs;
    d.clock.exportSeconds = h.exportSeconds;
    d.clock.arrivalMs = d.arrivalMs;

    bool setsWhole = true;
    std::size_t event = 0; // the template events come in set order
    for (std::size_t i = 0; i < m.sets.size(); ++i) {
        const netflow::DecodedSet& set = m.sets[i];
        if (set.declaredLength < netflow::kSetHeaderBytes ||
            set.body.size() + netflow::kSetHeaderBytes < set.declaredLength) {
            Found(d, FindingCode::SetLength, set.offset + 2,
                  {set.declaredLength, static_cast<std::int64_t>(d.bytes.size() - set.offset),
                   set.id});
            setsWhole = false;
            break; // the decoder read nothing after it
        }
        switch (set.kind) {
        case netflow::SetKind::Template:
        case netflow::SetKind::OptionsTemplate:
            for (; event < m.templateEvents.size() && m.templateEvents[event].setIndex == i;
                 ++event)
                CheckTemplateEvent(d, m.templateEvents[event]);
            CheckTemplateSet(d, set);
            break;
        case netflow::SetKind::Data:
            CheckDataSet(d, set);
            break;
        case netflow::SetKind::Reserved:
            Found(d, FindingCode::UnknownSetId, set.offset, {set.id});
            // Its records, if the v9 count holds them, cannot be counted.
            d.recordsKnown = false;
            break;
        }
    }

    const bool judgeable = setsWhole && d.recordsKnown;
    if (ipfix) {
        // Right: the sequence counts data records; wrong: it counts messages,
        // or template records too.
        CheckSequenceUnit(d, h.sequence, m.dataRecords, {1, m.dataRecords + m.templateRecords},
                          judgeable);
    } else {
        if (judgeable && h.count != d.records) {
            // Some exporters count their flow records alone, leaving out the
            // template, options template and options data records that
            // RFC 3954 §5.1 counts too: a milder fault, as collectors that
            // read the count for flows get it right.
            const bool flowsAlone = h.count == d.flowRecords;
            Found(d, FindingCode::V9CountMismatch, 2,
                  {h.count, d.records, static_cast<std::int64_t>(m.sets.size()), flowsAlone}, false,
                  flowsAlone ? std::optional(Severity::Warning) : std::nullopt);
        }
        // Right: the sequence counts datagrams; wrong: it counts data records,
        // or every record.
        CheckSequenceUnit(d, h.sequence, 1, {m.dataRecords, d.records}, judgeable);
    }
    CheckClock(d, h.sequence, d.exportMs, 1000);
}

void FindingChecks::CheckTemplateEvent(Datagram& d, const netflow::TemplateEvent& event) {
    using Kind = netflow::TemplateEventKind;
    const std::uint16_t id = event.templateId;
    if (event.kind == Kind::Withdrawn) {
        Found(d, FindingCode::WithdrawalOverUdp, event.offset, {id});
        // The set's own ID withdraws every template of its kind (RFC 7011 §8.1).
        const std::uint16_t all = event.options ? 3 : 2;
        if (id < 256 && id != all)
            Found(d, FindingCode::TemplateIdReserved, event.offset, {id});
        Forget(d.stream, d.message.WithdrawnBy(event));
        return;
    }
    if (id < 256) {
        Found(d, FindingCode::TemplateIdReserved, event.offset, {id});
        return;
    }
    if (!event.definition)
        return;
    const std::vector<netflow::TemplateField>& fields = event.definition->Fields();
    if (event.options && d.version == 10 &&
        (event.scopeCount == 0 || event.scopeCount > fields.size()))
        Found(d, FindingCode::ScopeCount, event.offset + 4,
              {event.scopeCount, static_cast<std::int64_t>(fields.size()), id});
    if (event.options)
        CheckScopes(d, event);
    // Each field specifier after the record's header: 4 bytes, 8 with an
    // IPFIX enterprise number; its length in the last two of the first four.
    std::size_t fieldAt = event.offset + (event.options ? 6 : 4);
    for (const netflow::TemplateField& field : fields) {
        // v9 shares the IANA meanings for field types 1-127 only (RFC 3954 §8).
        if (field.enterprise == 0 && !field.v9Scope && (d.version == 10 || field.id < 128)) {
            const LengthFault fault = CheckFieldLength(field.id, field.length, field.variable);
            if (fault != LengthFault::None)
                Found(d, FindingCode::FieldLength, fieldAt + 2,
                      {field.id, field.length, static_cast<int>(fault)});
        }
        fieldAt += field.enterprise != 0 && d.version == 10 ? 8 : 4;
    }

    switch (event.kind) {
    case Kind::Redefined:
        Found(d, FindingCode::TemplateRedefined, event.offset, {id});
        [[fallthrough]];
    case Kind::Defined:
    case Kind::Refreshed: {
        auto existing = d.stream.templates.find(id);
        if (existing != d.stream.templates.end()) {
            if (existing->second.layout != event.definition)
                existing->second = MakeInfo(event.definition, d.arrivalMs);
            existing->second.definedMs = d.arrivalMs;
        } else if (templates_ < kMaxTemplates) {
            ++templates_;
            d.stream.templates.emplace(id, MakeInfo(event.definition, d.arrivalMs));
        }
        break;
    }
    case Kind::Withdrawn:
    case Kind::Refused:
        break; // a refused template lays out nothing (the decoder keeps none)
    }
}

void FindingChecks::CheckTemplateSet(Datagram& d, const netflow::DecodedSet& set) {
    d.records += set.records;
    // Zero bytes after the last template record pad the set; anything else
    // is a cut or overrunning record.
    if (set.trailingBytes > 0 && !set.trailingZero) {
        const std::size_t left = set.trailingBytes;
        Found(d, FindingCode::RecordOverrun,
              set.offset + netflow::kSetHeaderBytes + set.body.size() - left,
              {static_cast<std::int64_t>(left), 0, 1});
    }
}

void FindingChecks::Forget(Stream& stream, std::span<const std::uint16_t> withdrawn) {
    for (const std::uint16_t id : withdrawn)
        templates_ -= stream.templates.erase(id);
}

FindingChecks::TemplateInfo& FindingChecks::TemplateInfoOf(Stream& stream,
                                                           const netflow::DecodedSet& set,
                                                           std::int64_t arrivalMs) {
    auto found = stream.templates.find(set.id);
    if (found != stream.templates.end() && found->second.layout == set.layout)
        return found->second;
    // Defined before the checks knew it (past their cap): from now on.
    TemplateInfo info = MakeInfo(set.layout, arrivalMs);
    if (found != stream.templates.end())
        return found->second = std::move(info);
    scratch_ = std::move(info);
    return scratch_;
}

void FindingChecks::CheckDataSet(Datagram& d, const netflow::DecodedSet& set) {
    const std::uint16_t id = set.id;
    const std::size_t at = set.offset;
    if (!set.layout) {
        d.recordsKnown = false;
        if (d.arrivalMs - d.stream.firstSeenMs > kStartGraceMs)
            Found(d, FindingCode::DataBeforeTemplate, at, {id});
        return;
    }
    const TemplateInfo& info = TemplateInfoOf(d.stream, set, d.arrivalMs);
    d.clock.systemInitMs = set.systemInitMs;
    const netflow::FlowTemplate& layout = *set.layout;
    if (d.arrivalMs - info.definedMs > kTemplateRefreshMs)
        Found(d, FindingCode::TemplateNotRefreshed, at,
              {id, (d.arrivalMs - info.definedMs) / 1000});
    if (d.version == 10 && info.timedByUptimes && !info.hasSystemInit && !set.systemInitMs &&
        !layout.IsOptions() && d.arrivalMs - d.stream.firstSeenMs > kStartGraceMs)
        Found(d, FindingCode::SysUptimeWithoutInit, at, {id});

    const std::span<const std::uint8_t> body = set.body;
    if (!layout.IsOptions() && !info.times.empty()) {
        if (!layout.HasVariableLength()) {
            // Fixed-length records, the usual case: their times are judged
            // in place, and only a set with a fault is read again to name
            // the first record that shows it.
            const std::size_t stride = layout.MinRecordLength();
            const std::uint32_t records = set.records;
            for (const TimeSpot& spot : info.times) {
                const auto values = [&](std::uint32_t r) {
                    const std::uint8_t* record = body.data() + r * stride;
                    return std::array<netflow::FieldValue, 3>{
                        spot.hasStart
                            ? netflow::FieldValue{record + spot.startOffset, spot.startLength}
                            : netflow::FieldValue{},
                        netflow::FieldValue{record + spot.endOffset, spot.endLength},
                        info.systemInit ? netflow::FieldValue{record + info.systemInit->offset,
                                                              info.systemInit->length}
                                        : netflow::FieldValue{}};
                };
                const std::optional<bool> quick =
                    AnyTimeFault(spot, body.data(), stride, records, d.clock);
                bool suspect = quick.value_or(false);
                for (std::uint32_t r = 0; !quick && r < records && !suspect; ++r) {
                    const auto [start, end, init] = values(r);
                    const TimeVerdict v = JudgeTime(spot.kind, start, end, init, d.clock);
                    suspect = v.endBeforeStart || v.endAfterExport;
                }
                for (std::uint32_t r = 0; suspect && r < records; ++r) {
                    const auto [start, end, init] = values(r);
                    CheckTime(d, spot.kind, start, end, init);
                }
            }
        } else {
            netflow::RecordValues values;
            for (const netflow::RecordView record : set.Records()) {
                record.ReadKnown(values);
                for (const TimeSpot& spot : info.times)
                    if (values[spot.end].Present())
                        CheckTime(d, spot.kind, values[spot.start], values[spot.end],
                                  values[netflow::KnownElement::SystemInitTimeMilliseconds]);
            }
        }
    }
    if (!info.named.empty() && d.arrivalMs - d.stream.firstSeenMs > kStartGraceMs)
        CheckNamedFields(d, set, info);
    d.records += set.records;
    if (!layout.IsOptions())
        d.flowRecords += set.records;
    // Whatever follows the last whole record must be padding: zero bytes,
    // fewer than a record in IPFIX (RFC 7011 §3.3.1), up to 3 in v9, which
    // pads to 4 bytes (RFC 3954 §5.3) even after records shorter than that.
    const std::size_t left = set.trailingBytes;
    if (!set.trailingZero || (d.version == 9 ? left > 3 : left >= layout.MinRecordLength()))
        Found(d, FindingCode::RecordOverrun,
              set.offset + netflow::kSetHeaderBytes + body.size() - left,
              {static_cast<std::int64_t>(left), id, 0});
}

void FindingChecks::CheckScopes(Datagram& d, const netflow::TemplateEvent& event) {
    if (!event.definition)
        return;
    const std::vector<netflow::TemplateField>& fields = event.definition->Fields();
    const std::size_t scopes = std::min<std::size_t>(event.scopeCount, fields.size());
    // The first scope field's specifier, after the record's 6-byte header.
    std::size_t at = event.offset + 6;
    for (std::size_t i = 0; i < scopes; ++i) {
        const netflow::TemplateField& field = fields[i];
        if (!CanScope(field)) {
            Found(d, FindingCode::ScopeElement, at, {event.templateId, field.id, d.version});
            return;
        }
        at += field.enterprise != 0 && d.version == 10 ? 8 : 4;
    }
}

void FindingChecks::CheckNamedFields(Datagram& d, const netflow::DecodedSet& set,
                                     const TemplateInfo& info) {
    // Interfaces are judged only once the exporter sends an interface table.
    const bool interfaces = options_.HasInterfaceNames(d.message.stream);
    const bool any = std::any_of(info.named.begin(), info.named.end(), [&](const auto& field) {
        return field.thing == NamedThing::Sampler || interfaces;
    });
    if (!any)
        return;
    const netflow::FlowTemplate& layout = *set.layout;
    if (!layout.HasVariableLength()) {
        const std::size_t stride = layout.MinRecordLength();
        for (std::uint32_t r = 0; r < set.records; ++r)
            for (const TemplateInfo::NamedField& field : info.named)
                CheckNamedValue(
                    d, field, {set.body.data() + r * stride + field.offset, field.length}, set.id);
        return;
    }
    for (const netflow::RecordView record : set.Records()) {
        std::size_t index = 0;
        auto next = info.named.begin();
        record.ForEachField([&](const netflow::FieldView& f) {
            if (next != info.named.end() && next->index == index++) {
                CheckNamedValue(d, *next, {f.bytes.data(), f.bytes.size()}, set.id);
                ++next;
            }
        });
    }
}

void FindingChecks::CheckNamedValue(Datagram& d, const TemplateInfo::NamedField& field,
                                    const netflow::FieldValue& value, std::uint16_t templateId) {
    const std::optional<std::uint64_t> number = netflow::UnsignedValue(value);
    // 0 says "none": an unsampled flow, an interface not known.
    if (!number || *number == 0)
        return;
    const auto at = static_cast<std::size_t>(value.data - d.bytes.data());
    const netflow::StreamId stream = d.message.stream;
    if (field.thing == NamedThing::Sampler) {
        if (!d.found[static_cast<std::size_t>(FindingCode::SamplerUnknown)] &&
            !options_.SamplerAnnounced(stream, *number))
            Found(d, FindingCode::SamplerUnknown, at,
                  {static_cast<std::int64_t>(*number), templateId, field.selector});
    } else if (!d.found[static_cast<std::size_t>(FindingCode::InterfaceUnnamed)] &&
               options_.HasInterfaceNames(stream) && !options_.InterfaceNamed(stream, *number)) {
        Found(d, FindingCode::InterfaceUnnamed, at,
              {static_cast<std::int64_t>(*number), templateId, 0});
    }
}

void FindingChecks::CheckTime(Datagram& d, netflow::TimeKind kind, const netflow::FieldValue& start,
                              const netflow::FieldValue& end, const netflow::FieldValue& init) {
    const TimeVerdict v = JudgeTime(kind, start, end, init, d.clock);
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
        // The wrong ways this step fits; one the same as the right step proves nothing.
        unsigned fits = 0;
        for (std::size_t i = 0; i < 2; ++i)
            if (s.wrongSteps[i] != s.rightStep && step == s.wrongSteps[i])
                fits |= 1u << i;
        if (fits != 0) {
            // A step that fits both ways (a datagram without template
            // records) goes on with a run of either.
            const unsigned common = s.wrongWays & fits;
            s.wrongRun = common != 0 ? s.wrongRun + 1 : 1;
            s.wrongWays = common != 0 ? common : fits;
            if (s.wrongRun >= kSequenceUnitRun)
                Found(d, FindingCode::SequenceUnit,
                      d.message.header.sflow ? d.message.header.headerBytes - 12
                      : d.version == 5       ? 16
                      : d.version == 9       ? 12
                                             : 8,
                      {d.version, (s.wrongWays & 1) != 0 ? 0 : 1, s.wrongRun});
        } else if (step == s.rightStep) {
            s.wrongWays = 0;
            s.wrongRun = 0;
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
    ownOptions_.Reset();
    streams_.clear();
    foundAny_ = false;
    templates_ = 0;
}
