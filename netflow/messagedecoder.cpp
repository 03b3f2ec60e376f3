#include "netflow/messagedecoder.h"

#include "netflow/netflow.h"
#include "netflow/sflowdecoder.h"

#include <algorithm>
#include <atomic>

namespace netflow {

namespace {

bool AllZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// How many whole records of `length` bytes a v9 data set body holds. Up to
// three trailing zero bytes pad the set to 4 bytes (RFC 3954 §5.3) and are
// never read as records, even where records are shorter than that.
std::size_t V9RecordsIn(std::span<const std::uint8_t> body, std::size_t length) {
    std::size_t zeros = 0;
    while (zeros < 3 && zeros < body.size() && body[body.size() - 1 - zeros] == 0)
        ++zeros;
    // The fewest records that leave no more than those zero bytes over.
    const std::size_t fewest = (body.size() - zeros + length - 1) / length;
    return std::min(fewest, body.size() / length);
}

// Reads `count` field specifiers at `at` of a template set body into
// `fields`; false when the body ends first (RFC 3954 §5.2, RFC 7011 §3.2).
bool ReadFields(std::uint16_t version, std::span<const std::uint8_t> body, std::size_t& at,
                std::size_t count, bool v9Scope, std::vector<TemplateField>& fields) {
    for (std::size_t i = 0; i < count; ++i) {
        if (body.size() - at < 4)
            return false;
        TemplateField field;
        field.id = LoadBE16(body.data() + at);
        field.length = LoadBE16(body.data() + at + 2);
        field.v9Scope = v9Scope;
        at += 4;
        if (version == 10 && (field.id & 0x8000)) {
            if (body.size() - at < 4)
                return false;
            field.id &= 0x7FFF;
            field.enterprise = LoadBE32(body.data() + at);
            at += 4;
        }
        // v9 knows no variable length: 65535 is a length like any other.
        field.variable = version == 10 && field.length == kVariableLength;
        fields.push_back(field);
    }
    return true;
}

void ReadHeader(std::span<const std::uint8_t> d, MessageHeader& h) {
    const std::uint8_t* p = d.data();
    switch (h.version) {
    case 5: {
        h.headerBytes = kV5HeaderBytes;
        if (d.size() < kV5HeaderBytes)
            return;
        const NetFlowV5Header v5 = DecodeHeader(p);
        h.count = v5.count;
        h.sysUptimeMs = v5.sys_uptime;
        h.exportSeconds = v5.unix_secs;
        h.exportNanoseconds = v5.unix_nsecs;
        h.sequence = v5.flow_sequence;
        h.engineType = v5.engine_type;
        h.engineId = v5.engine_id;
        h.samplingInterval = v5.sampling_interval;
        h.domain = std::uint32_t{v5.engine_type} << 8 | v5.engine_id;
        h.hasDomain = true;
        h.whole = true;
        return;
    }
    case 9:
        h.headerBytes = kV9HeaderBytes;
        if (d.size() < kV9HeaderBytes)
            return;
        h.count = LoadBE16(p + 2);
        h.sysUptimeMs = LoadBE32(p + 4);
        h.exportSeconds = LoadBE32(p + 8);
        h.sequence = LoadBE32(p + 12);
        h.domain = LoadBE32(p + 16);
        h.hasDomain = true;
        h.whole = true;
        return;
    case 10:
        h.headerBytes = kIpfixHeaderBytes;
        if (d.size() < kIpfixHeaderBytes)
            return;
        h.messageLength = LoadBE16(p + 2);
        h.exportSeconds = LoadBE32(p + 4);
        h.sequence = LoadBE32(p + 8);
        h.domain = LoadBE32(p + 12);
        h.hasDomain = true;
        // A message that claims to end inside its own header is none.
        h.whole = h.messageLength >= kIpfixHeaderBytes;
        return;
    default:
        return;
    }
}

// Decodes of every decoder: each message's serial.
std::atomic<std::uint64_t> decodes{0};

} // namespace

MessageDecoder::MessageDecoder(TemplateLimits limits) : store_(limits) {}

const DecodedMessage& MessageDecoder::Decode(std::span<const std::uint8_t> datagram,
                                             ExporterId exporter, std::int64_t arrivalMs,
                                             std::optional<std::int64_t> arrivalNs,
                                             std::uint64_t number) {
    DecodedMessage& m = message_;
    m.number = number != 0 ? number : m.number + 1;
    m.datagram = datagram;
    m.exporter = exporter;
    m.arrivalMs = arrivalMs;
    m.arrivalNs = arrivalNs.value_or(arrivalMs * 1'000'000);
    m.serial = decodes.fetch_add(1, std::memory_order_relaxed) + 1;
    m.header = {};
    m.message = datagram;
    m.v5Records = {};
    m.v5RecordCount = 0;
    m.sets.clear();
    m.templateEvents.clear();
    m.withdrawnIds.clear();
    m.templateRecords = 0;
    m.dataRecords = 0;
    m.sampling.reset();
    m.domainOptions = {};
    m.optionsRecords.clear();
    m.faults.clear();
    if (m.sflow.present)
        m.sflow.Clear();

    m.stream = kNoStream;
    m.streamOverflow = false;
    m.streamKey = StreamKey{exporter.addressBytes, exporter.port, 0, 0};

    if (datagram.size() < 2) {
        AddFault(Fault::Kind::ShorterThanHeader, 0, 0);
        return m;
    }
    m.header.version = LoadBE16(datagram.data());
    if (sflow_ && m.header.version == 0 && LooksLikeSflow(datagram)) {
        DecodeSflowDatagram();
        return m;
    }
    ReadHeader(datagram, m.header);
    Identify();
    const std::uint16_t version = m.header.version;
    if (version != 5 && version != 9 && version != 10)
        return m;
    if (!m.header.whole) {
        AddFault(Fault::Kind::ShorterThanHeader, 0, 0);
        return m;
    }
    if (version == 5) {
        DecodeV5();
        return m;
    }
    if (version == 10) {
        // Bytes after the message's length are not part of it; a length past
        // the datagram's end leaves the sets to be cut where the bytes end.
        if (m.header.messageLength > datagram.size())
            AddFault(Fault::Kind::MessageCut, datagram.size(), 0);
        else
            m.message = datagram.first(m.header.messageLength);
    }
    DecodeSets();
    if (const TemplateStore::Domain* domain = store_.Find(m.stream))
        m.domainOptions = domain->options;
    return m;
}

std::shared_ptr<const DecoderState> MessageDecoder::SaveState() const {
    const DecoderState* last = saved_.get();
    if (last && last->sflow == sflow_ && last->templates->Changes() == store_.Changes() &&
        last->streams->Count() == streams_.Count())
        return saved_;
    auto state = std::make_shared<DecoderState>();
    state->sflow = sflow_;
    // Streams are only ever added (Reset forgets the last state saved).
    state->streams = last && last->streams->Count() == streams_.Count()
                         ? last->streams
                         : std::make_shared<const StreamIdentities>(streams_);
    state->templates = store_.Save(last ? last->templates.get() : nullptr);
    saved_ = std::move(state);
    return saved_;
}

void MessageDecoder::Restore(const DecoderState& state) {
    streams_ = *state.streams;
    store_.Restore(*state.templates);
    sflow_ = state.sflow;
    saved_.reset();
}

void MessageDecoder::Identify() {
    DecodedMessage& m = message_;
    const std::uint16_t version = m.header.version;
    const bool known = version == 5 || version == 9 || version == 10;
    m.streamKey.version = version;
    // Another version alone tells its streams apart; 5, 9 and 10 need the
    // header's domain.
    if (known && !m.header.hasDomain)
        return;
    m.streamKey.domain = known ? m.header.domain : 0;
    m.stream = streams_.Identify(m.streamKey);
    m.streamOverflow = m.stream == kNoStream;
}

void MessageDecoder::DecodeSflowDatagram() {
    DecodedMessage& m = message_;
    DecodeSflow(m.datagram, m.sflow, m.faults);
    const SflowDatagram& s = m.sflow;
    MessageHeader& h = m.header;
    h.sflow = true;
    h.whole = s.whole;
    h.headerBytes = s.headerBytes;
    if (!s.whole) {
        Identify(); // too short to name its agent: the sender's stream of version 0
        return;
    }
    h.sequence = s.sequence;
    h.sysUptimeMs = s.uptimeMs;
    h.count = static_cast<std::uint16_t>(std::min<std::uint32_t>(s.declaredSamples, 65535));
    h.domain = s.subAgent;
    h.hasDomain = true;
    // One stream per agent and sub-agent, whichever address and port sent it.
    m.streamKey = StreamKey{s.agent, 0, 0, s.subAgent, true};
    m.stream = streams_.Identify(m.streamKey);
    m.streamOverflow = m.stream == kNoStream;
}

void MessageDecoder::DecodeV5() {
    DecodedMessage& m = message_;
    if (m.header.count > kV5MaxRecords)
        AddFault(Fault::Kind::CountAbove30, 2, 0);
    const std::size_t held = (m.datagram.size() - kV5HeaderBytes) / kV5RecordBytes;
    const std::size_t whole = std::min<std::size_t>(m.header.count, held);
    if (whole < m.header.count && m.header.count <= kV5MaxRecords)
        AddFault(Fault::Kind::MessageCut, kV5HeaderBytes + whole * kV5RecordBytes, 0);
    m.v5RecordCount = static_cast<std::uint16_t>(whole);
    m.v5Records = m.datagram.subspan(kV5HeaderBytes, whole * kV5RecordBytes);
}

void MessageDecoder::DecodeSets() {
    DecodedMessage& m = message_;
    const std::span<const std::uint8_t> bytes = m.message;
    const std::uint16_t version = m.header.version;
    std::size_t at = m.header.headerBytes;
    // Up to three bytes after the last set are padding.
    while (bytes.size() - at >= kSetHeaderBytes) {
        DecodedSet& set = m.sets.emplace_back();
        set.id = LoadBE16(bytes.data() + at);
        set.kind = KindOfSet(version, set.id);
        set.offset = static_cast<std::uint32_t>(at);
        set.declaredLength = LoadBE16(bytes.data() + at + 2);
        if (set.declaredLength < kSetHeaderBytes) {
            // The next set's start is unknown: nothing after this is read.
            AddFault(Fault::Kind::BadSetLength, at, set.id);
            break;
        }
        const bool cut = set.declaredLength > bytes.size() - at;
        set.body = bytes.subspan(at + kSetHeaderBytes,
                                 (cut ? bytes.size() - at : set.declaredLength) - kSetHeaderBytes);
        if (cut)
            AddFault(Fault::Kind::BadSetLength, at, set.id);
        const auto index = static_cast<std::uint16_t>(m.sets.size() - 1);
        switch (set.kind) {
        case SetKind::Template:
        case SetKind::OptionsTemplate:
            ReadTemplateSet(set, index, set.kind == SetKind::OptionsTemplate);
            break;
        case SetKind::Data:
            ReadDataSet(set, store_.Find(m.stream));
            break;
        case SetKind::Reserved:
            break;
        }
        if (cut)
            break;
        at += set.declaredLength;
    }
}

void MessageDecoder::ReadTemplateSet(DecodedSet& set, std::uint16_t setIndex, bool options) {
    DecodedMessage& m = message_;
    const std::uint16_t version = m.header.version;
    const std::span<const std::uint8_t> body = set.body;
    const std::size_t bodyOffset = set.offset + kSetHeaderBytes;
    std::size_t at = 0;
    // Fewer bytes than a record header (template ID and one count), or zero
    // bytes only, are padding. Where the zeros start is found once, so that a
    // set of many empty records costs no more than its length.
    const auto lastNonZero =
        std::find_if(body.rbegin(), body.rend(), [](std::uint8_t b) { return b != 0; });
    const std::size_t contentEnd = static_cast<std::size_t>(body.rend() - lastNonZero);
    while (body.size() - at >= 4 && at < contentEnd) {
        const std::size_t recordAt = at;
        const std::uint16_t id = LoadBE16(body.data() + at);
        const std::uint16_t second = LoadBE16(body.data() + at + 2);
        at += 4;
        TemplateEvent event;
        event.templateId = id;
        event.options = options;
        event.offset = static_cast<std::uint32_t>(bodyOffset + recordAt);
        event.setIndex = setIndex;
        if (version == 10 && second == 0) { // RFC 7011 §8.1
            event.kind = TemplateEventKind::Withdrawn;
            event.withdrawnFrom = static_cast<std::uint32_t>(m.withdrawnIds.size());
            event.withdrawn =
                static_cast<std::uint16_t>(store_.Withdraw(m.stream, id, options, m.withdrawnIds));
            m.templateEvents.push_back(std::move(event));
            ++set.records;
            continue;
        }
        fields_.clear();
        std::uint16_t scopeCount = 0;
        bool whole = true;
        if (version == 9 && options) {
            // Scope and option lengths in bytes, four per field (RFC 3954 §6.1).
            whole = body.size() - at >= 2;
            if (whole) {
                const std::uint16_t optionBytes = LoadBE16(body.data() + at);
                at += 2;
                scopeCount = second / 4;
                event.scopeCount = scopeCount;
                whole = ReadFields(version, body, at, second / 4, true, fields_) &&
                        ReadFields(version, body, at, optionBytes / 4, false, fields_);
            }
        } else if (options) {
            // The scope field count: IPFIX scopes are ordinary elements, the
            // first `scopeCount` ones.
            whole = body.size() - at >= 2;
            if (whole) {
                scopeCount = LoadBE16(body.data() + at);
                event.scopeCount = scopeCount;
                at += 2;
                whole = ReadFields(version, body, at, second, false, fields_);
            }
        } else {
            whole = ReadFields(version, body, at, second, false, fields_);
        }
        if (!whole) {
            AddFault(Fault::Kind::TemplateCut, bodyOffset + recordAt, set.id, id);
            at = recordAt;
            break;
        }
        ++set.records;
        if (id >= 256)
            ++m.templateRecords;
        TemplateStore::Defined defined =
            store_.Define(m.stream, m.streamKey, id, options, fields_, scopeCount);
        event.kind = defined.kind;
        event.refusal = defined.refusal;
        event.definition = std::move(defined.definition);
        m.templateEvents.push_back(std::move(event));
    }
    const std::span<const std::uint8_t> rest = body.subspan(at);
    set.trailingBytes = static_cast<std::uint16_t>(rest.size());
    set.trailingZero = AllZero(rest);
}

void MessageDecoder::ReadDataSet(DecodedSet& set, TemplateStore::Domain* domain) {
    DecodedMessage& m = message_;
    std::span<const std::uint8_t> rest = set.body;
    const SharedTemplate* found = nullptr;
    if (domain)
        if (const auto it = domain->templates.find(set.id); it != domain->templates.end())
            found = &it->second;
    if (!found) {
        AddFault(Fault::Kind::UnknownTemplate, set.offset, set.id, set.id);
        set.trailingBytes = static_cast<std::uint16_t>(rest.size());
        set.trailingZero = AllZero(rest);
        return;
    }
    set.layout = *found;
    set.systemInitMs = domain->options.systemInitMs;
    const FlowTemplate& layout = *set.layout;
    const std::size_t minLength = layout.MinRecordLength();
    // v9 knows fixed lengths only; its padding may be as long as a record.
    const std::size_t padding =
        m.header.version == 9 ? rest.size() - V9RecordsIn(rest, minLength) * minLength : 0;

    if (!layout.IsOptions() && !layout.HasVariableLength()) {
        // Whatever is left after the last whole record is padding, or a fault.
        set.records = static_cast<std::uint32_t>((rest.size() - padding) / minLength);
        rest = rest.subspan(set.records * minLength);
    } else {
        const auto setIndex = static_cast<std::uint16_t>(&set - m.sets.data());
        // Fewer bytes than the shortest record are padding, or a fault.
        while (rest.size() >= minLength + padding) {
            std::size_t length = 0;
            if (layout.IsOptions()) {
                // Read once, here, for every consumer.
                OptionsReading& reading = m.optionsRecords.emplace_back();
                reading.setIndex = setIndex;
                length = ReadOptionsRecord(layout, rest, reading);
                if (length == 0) {
                    m.optionsRecords.pop_back();
                } else {
                    bool said = false;
                    if (reading.systemInitMs && *reading.systemInitMs <= (std::uint64_t{1} << 52)) {
                        domain->options.systemInitMs =
                            static_cast<std::int64_t>(*reading.systemInitMs);
                        said = true;
                    }
                    if (reading.sampling.Any()) {
                        domain->options.sampling = reading.sampling;
                        m.sampling = reading.sampling;
                        said = true;
                    }
                    if (said)
                        store_.Touch(*domain);
                }
            } else {
                length = RecordLength(layout, rest);
            }
            if (length == 0) {
                // A variable-length field runs past the set's end.
                AddFault(Fault::Kind::RecordCut,
                         set.offset + kSetHeaderBytes + (set.body.size() - rest.size()), set.id,
                         set.id);
                break;
            }
            ++set.records;
            rest = rest.subspan(length);
        }
    }
    m.dataRecords += set.records;
    set.trailingBytes = static_cast<std::uint16_t>(rest.size());
    set.trailingZero = AllZero(rest);
}

void MessageDecoder::AddFault(Fault::Kind kind, std::size_t offset, std::uint16_t setId,
                              std::uint16_t templateId) {
    message_.faults.push_back({kind, static_cast<std::uint32_t>(offset), setId, templateId});
}

} // namespace netflow
