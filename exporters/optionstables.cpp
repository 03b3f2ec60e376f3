#include "exporters/optionstables.h"

#include <algorithm>
#include <string_view>

using netflow::FieldView;

namespace {

// What one options record says, read field by field.
struct RecordReading {
    // The first field naming a thing, and its value; scope fields come first.
    NamedThing thing = NamedThing::None;
    std::span<const std::uint8_t> thingValue;
    std::optional<std::uint64_t> samplerId;                            // 48 or 302, scope or not
    std::span<const std::uint8_t> interfaceName, interfaceDescription; // 82, 83
    std::span<const std::uint8_t> samplerName;                         // 84, 335 selectorName
    std::span<const std::uint8_t> vrfName;                             // 236
    std::span<const std::uint8_t> applicationName, applicationDescription; // 96, 94
    std::vector<std::uint8_t> scope; // the scope fields' bytes, one after another
};

std::string Text(std::span<const std::uint8_t> bytes) {
    // Exporters pad names with NULs to the field's length.
    while (!bytes.empty() && bytes.back() == 0)
        bytes = bytes.first(bytes.size() - 1);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

RecordReading Read(const netflow::RecordView& record) {
    RecordReading r;
    std::size_t index = 0;
    const std::size_t scopes = record.Template().ScopeCount();
    record.ForEachField([&](const FieldView& f) {
        const bool scope = index++ < scopes;
        if (scope)
            r.scope.insert(r.scope.end(), f.bytes.begin(), f.bytes.end());
        const netflow::TemplateField field{f.elementId, 0, f.enterprise, f.v9Scope};
        if (const NamedThing thing = ThingNamedBy(field);
            thing != NamedThing::None && r.thing == NamedThing::None) {
            r.thing = thing;
            r.thingValue = f.bytes;
        }
        if (f.v9Scope || f.enterprise != 0)
            return;
        switch (f.elementId) {
        case 48:
        case 302:
            if (!r.samplerId)
                r.samplerId = netflow::UnsignedValue({f.bytes.data(), f.bytes.size()});
            break;
        case 82:
            r.interfaceName = f.bytes;
            break;
        case 83:
            r.interfaceDescription = f.bytes;
            break;
        case 84:
        case 335:
            r.samplerName = f.bytes;
            break;
        case 236:
            r.vrfName = f.bytes;
            break;
        case 96:
            r.applicationName = f.bytes;
            break;
        case 94:
            r.applicationDescription = f.bytes;
            break;
        default:
            break;
        }
    });
    return r;
}

std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> NumberKey(std::uint64_t number) {
    std::vector<std::uint8_t> key(8);
    for (int i = 7; i >= 0; --i, number >>= 8)
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number);
    return key;
}

// Newest wins, field by field: what this record does not say stays.
void Merge(netflow::SamplingOptions& into, const netflow::SamplingOptions& from) {
    const auto take = [](auto& to, const auto& value) {
        if (value)
            to = value;
    };
    take(into.interval, from.interval);
    take(into.algorithm, from.algorithm);
    take(into.samplerMode, from.samplerMode);
    take(into.samplerInterval, from.samplerInterval);
    take(into.selectorAlgorithm, from.selectorAlgorithm);
    take(into.packetInterval, from.packetInterval);
    take(into.packetSpace, from.packetSpace);
    take(into.size, from.size);
    take(into.population, from.population);
    take(into.probability, from.probability);
}

void TakeText(std::string& into, std::span<const std::uint8_t> bytes) {
    if (bytes.data() != nullptr)
        into = Text(bytes);
}

} // namespace

const AnnouncedNames* OptionsSnapshot::NamesOf(const StreamKey& key) const {
    for (const OptionsStream& stream : streams)
        if (stream.key == key)
            return stream.names.Empty() ? nullptr : &stream.names;
    return nullptr;
}

void OptionsTables::Update(const netflow::DecodedMessage& message) {
    if (anyMessage_ && message.serial == lastSerial_)
        return;
    anyMessage_ = true;
    lastSerial_ = message.serial;
    if (message.stream == netflow::kNoStream || !message.header.whole)
        return;
    for (const netflow::DecodedSet& set : message.sets) {
        if (set.kind != netflow::SetKind::Data || !set.layout || !set.layout->IsOptions() ||
            set.records == 0)
            continue;
        std::lock_guard lock(mutex_);
        Stream& stream = StreamAt(message);
        for (const netflow::RecordView record : set.Records())
            TakeRecord(stream, set.layout, record, message.arrivalMs);
        ++revision_;
    }
}

OptionsTables::Stream& OptionsTables::StreamAt(const netflow::DecodedMessage& message) {
    if (message.stream >= streams_.size())
        streams_.resize(message.stream + 1);
    Stream& stream = streams_[message.stream];
    if (!stream.used) {
        stream.used = true;
        stream.key = StreamKey{std::string(message.exporter.address), message.exporter.port,
                               message.header.version, true, message.header.domain};
        order_.push_back(message.stream);
    }
    return stream;
}

OptionsRow* OptionsTables::RowOf(Stream& stream, OptionsTableKind kind, std::uint16_t templateId,
                                 const std::vector<std::uint8_t>& key, std::int64_t arrivalMs) {
    Table& table = stream.tables[{kind, kind == OptionsTableKind::Generic ? templateId : 0}];
    table.shown.kind = kind;
    table.shown.templateId = templateId;
    OptionsRow* row = nullptr;
    if (const auto found = table.byKey.find(key); found != table.byKey.end()) {
        row = &table.shown.rows[found->second];
    } else {
        if (rows_ >= kMaxRows)
            return nullptr;
        ++rows_;
        table.byKey.emplace(key, table.shown.rows.size());
        row = &table.shown.rows.emplace_back();
        row->key = key;
        row->firstMs = arrivalMs;
    }
    row->lastMs = arrivalMs;
    ++row->announcements;
    return row;
}

void OptionsTables::TakeRecord(Stream& stream, const netflow::SharedTemplate& layout,
                               const netflow::RecordView& record, std::int64_t arrivalMs) {
    const RecordReading r = Read(record);
    const auto number = [&]() -> std::optional<std::uint64_t> {
        return netflow::UnsignedValue({r.thingValue.data(), r.thingValue.size()});
    };
    const netflow::SamplingOptions sampling =
        netflow::ReadSamplingOptions(record.Template(), record.Bytes());
    const bool interfaceText = r.interfaceName.data() || r.interfaceDescription.data();

    if (r.thing == NamedThing::Interface && interfaceText && number()) {
        OptionsRow* row =
            RowOf(stream, OptionsTableKind::Interfaces, 0, NumberKey(*number()), arrivalMs);
        if (!row)
            return;
        row->number = number();
        TakeText(row->name, r.interfaceName);
        TakeText(row->description, r.interfaceDescription);
        if (!row->name.empty())
            stream.names.interfaces[*row->number] = row->name;
        return;
    }
    if (r.samplerId || sampling.Any() || r.samplerName.data()) {
        // Keyed by the sampler's ID; sampling said for a scope without one
        // (v9's exporter-wide SAMPLING_INTERVAL) is keyed by that scope.
        OptionsRow* row = RowOf(stream, OptionsTableKind::Samplers, 0,
                                r.samplerId ? NumberKey(*r.samplerId) : r.scope, arrivalMs);
        if (!row)
            return;
        if (r.samplerId) {
            row->number = r.samplerId;
            stream.samplerIds.insert(*r.samplerId);
        }
        TakeText(row->name, r.samplerName);
        Merge(row->sampling, sampling);
        if (row->number && !row->name.empty())
            stream.names.samplers[*row->number] = row->name;
        return;
    }
    if (r.thing == NamedThing::Vrf && r.vrfName.data() && number()) {
        OptionsRow* row = RowOf(stream, OptionsTableKind::Vrfs, 0, NumberKey(*number()), arrivalMs);
        if (!row)
            return;
        row->number = number();
        TakeText(row->name, r.vrfName);
        if (!row->name.empty())
            stream.names.vrfs[*row->number] = row->name;
        return;
    }
    if (r.thing == NamedThing::Application &&
        (r.applicationName.data() || r.applicationDescription.data())) {
        OptionsRow* row =
            RowOf(stream, OptionsTableKind::Applications, 0, Bytes(r.thingValue), arrivalMs);
        if (!row)
            return;
        TakeText(row->name, r.applicationName);
        TakeText(row->description, r.applicationDescription);
        if (!row->name.empty())
            stream.names.applications[ApplicationKey(r.thingValue)] = row->name;
        return;
    }
    if (OptionsRow* row =
            RowOf(stream, OptionsTableKind::Generic, layout->Id(), r.scope, arrivalMs)) {
        // A redefinition keeps the row's place; the newest record is shown.
        row->layout = layout;
        row->record = Bytes(record.Bytes());
    }
}

bool OptionsTables::SamplerAnnounced(netflow::StreamId stream, std::uint64_t id) const {
    return stream < streams_.size() && streams_[stream].samplerIds.contains(id);
}

bool OptionsTables::HasInterfaceNames(netflow::StreamId stream) const {
    return stream < streams_.size() && !streams_[stream].names.interfaces.empty();
}

bool OptionsTables::InterfaceNamed(netflow::StreamId stream, std::uint64_t index) const {
    return stream < streams_.size() && streams_[stream].names.interfaces.contains(index);
}

bool OptionsTables::Snapshot(OptionsSnapshot& out) const {
    std::lock_guard lock(mutex_);
    if (out.run == run_ && out.revision == revision_)
        return false;
    out.run = run_;
    out.revision = revision_;
    out.streams.clear();
    for (const std::size_t at : order_) {
        const Stream& stream = streams_[at];
        OptionsStream& shown = out.streams.emplace_back();
        shown.key = stream.key;
        shown.names = stream.names;
        for (const auto& [key, table] : stream.tables)
            shown.tables.push_back(table.shown);
    }
    return true;
}

void OptionsTables::Reset() {
    std::lock_guard lock(mutex_);
    streams_.clear();
    order_.clear();
    anyMessage_ = false;
    rows_ = 0;
    ++run_;
    revision_ = 0;
}
