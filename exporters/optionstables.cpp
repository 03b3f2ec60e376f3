/*
 * Keeps, for each exporter stream, the options tables that v9 and IPFIX options records announce.
 * The tables are filled from the decoder's readings on the listener thread and copied out for the
 * window under a mutex. Update takes each message once by its serial, finds or creates the stream,
 * and hands every reading to TakeRecord. TakeRecord picks the first matching table kind and finds
 * or adds the row through RowOf by a byte key. Named rows also fill the stream's AnnouncedNames.
 * Snapshot copies everything only when run or revision has moved.
 */
#include "exporters/optionstables.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// A number's key: its 8 bytes, big-endian, so keys sort as the numbers do.
std::array<std::uint8_t, 8> NumberKey(std::uint64_t number) {
    // Fills from the last byte backwards, shifting 8 bits each step. For example, 258 gives 00 00
    // 00 00 00 00 01 02.
    std::array<std::uint8_t, 8> key;
    for (int i = 7; i >= 0; --i, number >>= 8)
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number);
    return key;
}

// A generic table's key: the scope values' bytes one after another.
std::span<const std::uint8_t> ScopeKey(const netflow::OptionsReading& r,
                                       const netflow::FlowTemplate& layout,
                                       std::vector<std::uint8_t>& scratch) {
    // Fixed-length scopes are already contiguous and are returned without a copy.
    if (!r.scopeVariable)
        return r.scope;
    // Without the length prefixes of variable-length ones.
    scratch.clear();
    // index counts every field visited, so only the first ScopeCount() values are kept. The result
    // points into scratch and is only valid until the next call with the same scratch.
    std::size_t index = 0;
    netflow::ForEachFieldValue(layout, r.record,
                               [&](const netflow::TemplateField&, const netflow::FieldValue& v) {
                                   if (index++ < layout.ScopeCount())
                                       scratch.insert(scratch.end(), v.data, v.data + v.size);
                               });
    return scratch;
}

// Newest wins, field by field: what this record does not say stays.
void Merge(netflow::SamplingOptions& into, const netflow::SamplingOptions& from) {
    // A value is only overwritten by one that is set. For example, an interval of 100 survives a
    // newer record that gives no interval.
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
    // A null pointer means the field was absent, so the old text stays. A present field of only
    // NULs empties the text.
    if (bytes.data() == nullptr)
        return;
    // Exporters pad names with NULs to the field's length.
    while (!bytes.empty() && bytes.back() == 0)
        bytes = bytes.first(bytes.size() - 1);
    into.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

const AnnouncedNames* OptionsSnapshot::NamesOf(const StreamKey& key) const {
    // Linear search. Both an unknown key and a stream with no names give nullptr.
    for (const OptionsStream& stream : streams)
        if (stream.key == key)
            return stream.names.Empty() ? nullptr : &stream.names;
    return nullptr;
}

void OptionsTables::Update(const netflow::DecodedMessage& message) {
    // Consume and the checks may both call Update for the same message, and the serial makes the
    // second call do nothing. anyMessage_ lets the very first message through whatever its serial
    // is.
    if (anyMessage_ && message.serial == lastSerial_)
        return;
    anyMessage_ = true;
    lastSerial_ = message.serial;
    // The serial is recorded even for a skipped message, so it is not examined again.
    if (message.stream == netflow::kNoStream || !message.header.whole ||
        message.optionsRecords.empty())
        return;
    // The decoder read each options record once; its readings are taken here.
    std::lock_guard lock(mutex_);
    // Writes happen under the lock because Snapshot may read from another thread.
    Stream& stream = StreamAt(message);
    for (const netflow::OptionsReading& record : message.optionsRecords)
        TakeRecord(stream, message.sets[record.setIndex].layout, record, message.arrivalMs);
    // Bumped once per message with options records, even when the row cap refused every row.
    ++revision_;
}

OptionsTables::Stream& OptionsTables::StreamAt(const netflow::DecodedMessage& message) {
    // streams_ is indexed by stream number, and resizing adds unused slots. order_ lists only the
    // slots actually used, in the order first seen.
    if (message.stream >= streams_.size())
        streams_.resize(message.stream + 1);
    Stream& stream = streams_[message.stream];
    if (!stream.used) {
        stream.used = true;
        // The key is taken from the first message of the stream and is never refreshed.
        stream.key = StreamKey{std::string(message.exporter.address), message.exporter.port,
                               message.header.version, true, message.header.domain};
        order_.push_back(message.stream);
    }
    return stream;
}

OptionsRow* OptionsTables::RowOf(Stream& stream, OptionsTableKind kind, std::uint16_t templateId,
                                 std::span<const std::uint8_t> key, std::int64_t arrivalMs) {
    // Named kinds share one table per kind under id 0, and generic tables get one per template.
    // The map orders by kind and then id, so Snapshot lists the named tables first and the generic
    // ones by template ID.
    Table& table = stream.tables[{kind, kind == OptionsTableKind::Generic ? templateId : 0}];
    table.shown.kind = kind;
    table.shown.templateId = templateId;
    OptionsRow* row = nullptr;
    // byKey stores an index instead of a pointer because emplace_back may move the rows.
    if (const auto found = table.byKey.find(key); found != table.byKey.end()) {
        row = &table.shown.rows[found->second];
    } else {
        // The cap counts rows over every stream and table. Once it is reached, new keys are
        // dropped, but existing rows still update.
        if (rows_ >= kMaxRows)
            return nullptr;
        ++rows_;
        // The key is copied first because it may point into scopeScratch_ or a temporary.
        std::vector<std::uint8_t> owned(key.begin(), key.end());
        table.byKey.emplace(owned, table.shown.rows.size());
        row = &table.shown.rows.emplace_back();
        row->key = std::move(owned);
        row->firstMs = arrivalMs;
    }
    // A new row ends with firstMs equal to lastMs and one announcement.
    row->lastMs = arrivalMs;
    ++row->announcements;
    return row;
}

void OptionsTables::TakeRecord(Stream& stream, const netflow::SharedTemplate& layout,
                               const netflow::OptionsReading& r, std::int64_t arrivalMs) {
    // Recomputed at each use. A record only enters a number-keyed table when this yields a value.
    const auto number = [&]() -> std::optional<std::uint64_t> {
        return netflow::UnsignedValue({r.thingValue.data(), r.thingValue.size()});
    };
    const netflow::SamplingOptions& sampling = r.sampling;
    const bool interfaceText = r.interfaceName.data() || r.interfaceDescription.data();

    // The checks run in order: interfaces, samplers, VRFs, applications, then generic. The first
    // match takes the record, so a record with both interface text and sampling only goes to
    // Interfaces.
    if (r.thing == NamedThing::Interface && interfaceText && number()) {
        OptionsRow* row =
            RowOf(stream, OptionsTableKind::Interfaces, 0, NumberKey(*number()), arrivalMs);
        if (!row)
            return;
        row->number = number();
        TakeText(row->name, r.interfaceName);
        TakeText(row->description, r.interfaceDescription);
        // An empty name leaves any earlier name for this number in place.
        if (!row->name.empty())
            stream.names.interfaces[*row->number] = row->name;
        return;
    }
    if (r.samplerId || sampling.Any() || r.samplerName.data()) {
        // Keyed by the sampler's ID; sampling said for a scope without one
        // (v9's exporter-wide SAMPLING_INTERVAL) is keyed by that scope.
        OptionsRow* row = RowOf(stream, OptionsTableKind::Samplers, 0,
                                r.samplerId ? std::span<const std::uint8_t>(NumberKey(*r.samplerId))
                                            : ScopeKey(r, *layout, scopeScratch_),
                                arrivalMs);
        if (!row)
            return;
        if (r.samplerId) {
            row->number = r.samplerId;
            // IDs are recorded even without a name, for SamplerAnnounced.
            stream.samplerIds.insert(*r.samplerId);
        }
        TakeText(row->name, r.samplerName);
        Merge(row->sampling, sampling);
        // An exporter-wide row has no number, so its name is not mapped.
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
        // Keyed by the raw applicationId bytes, which the text shows as hex.
        OptionsRow* row = RowOf(stream, OptionsTableKind::Applications, 0, r.thingValue, arrivalMs);
        if (!row)
            return;
        TakeText(row->name, r.applicationName);
        TakeText(row->description, r.applicationDescription);
        if (!row->name.empty())
            stream.names.applications[ApplicationKey(r.thingValue)] = row->name;
        return;
    }
    // A record with an existing scope key replaces that row's contents.
    if (OptionsRow* row = RowOf(stream, OptionsTableKind::Generic, layout->Id(),
                                ScopeKey(r, *layout, scopeScratch_), arrivalMs)) {
        // A redefinition keeps the row's place; the newest record is shown.
        row->layout = layout;
        row->record.assign(r.record.begin(), r.record.end());
    }
}

bool OptionsTables::SamplerAnnounced(netflow::StreamId stream, std::uint64_t id) const {
    // The bounds check makes an unseen stream number give false. The listener reads here without
    // the lock.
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
    // A new OptionsSnapshot starts at run 0 while run_ starts at 1, so the first call always
    // copies.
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
    // Clearing anyMessage_ lets the next message through even if its serial equals lastSerial_.
    anyMessage_ = false;
    rows_ = 0;
    // The new run makes every earlier snapshot refresh, even one at revision 0.
    ++run_;
    revision_ = 0;
}
