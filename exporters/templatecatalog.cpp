/*
 * Keeps, for each exporter stream, the NetFlow v9 and IPFIX templates that decoded messages
 * define, withdraw or have refused, along with counts of refreshes and redefinitions and a median
 * refresh interval. For one selected template it also keeps the latest data records in a ring.
 * Consume takes the mutex only when a message defines something or a selection is active. Snapshot
 * copies the state under the same mutex. Changes bump revision_ for templates and recordsRevision_
 * for records, Snapshot copies only the part whose revision moved, and Reset starts a new run_.
 */
#include "exporters/templatecatalog.h"

#include <algorithm>
#include <span>

using netflow::DecodedMessage;
using netflow::SharedTemplate;
using netflow::TemplateEvent;
using netflow::TemplateEventKind;

namespace {

bool SameContent(const netflow::FlowTemplate& a, const netflow::FlowTemplate& b) {
    return a.IsOptions() == b.IsOptions() && a.ScopeCount() == b.ScopeCount() &&
           a.Fields() == b.Fields();
}

bool SameLayout(const SharedTemplate& a, const SharedTemplate& b) {
    // Equal pointers count as the same layout, two nulls included; otherwise both must be set and
    // agree on options, scope count and fields.
    return a == b || (a && b && SameContent(*a, *b));
}

// Takes the values by copy because nth_element reorders them. Define, the only caller, always
// passes at least one interval. For an even count it averages the two middle values as lower +
// (upper - lower) / 2, which cannot overflow: 10000 and 20000 give 15000.
std::int64_t Median(std::vector<std::int64_t> values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    const std::int64_t upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    // After nth_element no value before middle is greater than the one at middle, so the largest
    // of them is the lower middle value.
    const std::int64_t lower = *std::max_element(values.begin(), values.begin() + middle);
    return lower + (upper - lower) / 2;
}

// Where `at` lies in `datagram`; 0 for a message made without its datagram
// (by a tool or a test), whose records lie elsewhere.
std::uint32_t OffsetIn(std::span<const std::uint8_t> datagram, const std::uint8_t* at) {
    // Compares addresses as integers, so a pointer into another buffer gives 0 instead of a huge
    // offset.
    const auto begin = reinterpret_cast<std::uintptr_t>(datagram.data());
    const auto place = reinterpret_cast<std::uintptr_t>(at);
    return place >= begin && place - begin < datagram.size()
               ? static_cast<std::uint32_t>(place - begin)
               : 0;
}

} // namespace

TemplateCatalog::TemplateCatalog() = default;

void TemplateCatalog::Consume(const DecodedMessage& message) {
    // The common case, and the whole cost of the catalog while nothing is
    // selected: a message that defines nothing.
    if (message.templateEvents.empty() && !selecting_.load(std::memory_order_acquire))
        return;
    const std::uint16_t version = message.header.version;
    // Only versions 9 and 10 carry templates; a header whose whole flag is unset is left out too.
    if ((version != 9 && version != 10) || !message.header.whole)
        return;
    std::lock_guard lock(mutex_);
    // A stream is created only for a message with template events, so a message from an unknown
    // stream that has only data finds nothing and is dropped here.
    Stream* stream = FindStream(message, !message.templateEvents.empty());
    if (stream == nullptr)
        return;
    for (const TemplateEvent& event : message.templateEvents)
        Apply(*stream, message, event);
    // FindStream has just set lastStream_, so this compares the message's own stream with the
    // selected one.
    if (selecting_.load(std::memory_order_relaxed) && lastStream_ == selectedStream_)
        KeepRecords(message);
}

TemplateCatalog::Stream* TemplateCatalog::FindStream(const DecodedMessage& message, bool create) {
    const netflow::StreamId id = message.stream;
    // placeOf_ maps a StreamId to an index into streams_, with kNoPlace for ids not yet seen.
    if (id < placeOf_.size() && placeOf_[id] != kNoPlace) {
        lastStream_ = placeOf_[id];
        return &streams_[lastStream_];
    }
    // No stream is created for kNoStream, or once kMaxStreams streams are held; the caller then
    // drops the message.
    if (!create || id == netflow::kNoStream || streams_.size() >= kMaxStreams)
        return nullptr;
    if (id >= placeOf_.size())
        placeOf_.resize(id + 1, kNoPlace);
    lastStream_ = streams_.size();
    placeOf_[id] = static_cast<std::uint32_t>(lastStream_);
    streams_.emplace_back().key =
        StreamKey{std::string(message.exporter.address), message.exporter.port,
                  message.header.version, true, message.header.domain};
    // A new stream changes what Snapshot shows, even before it has any templates.
    ++revision_;
    return &streams_.back();
}

TemplateCatalog::Entry* TemplateCatalog::FindEntry(Stream& stream, std::uint16_t id, bool options,
                                                   std::int64_t arrivalMs) {
    if (auto found = stream.byId.find(id); found != stream.byId.end())
        return &stream.entries[found->second];
    // kMaxTemplates bounds templates_ across all streams. Past that limit a new ID is only counted
    // in the stream's unlisted and gets no entry.
    if (templates_ >= kMaxTemplates) {
        ++stream.unlisted;
        ++revision_;
        return nullptr;
    }
    ++templates_;
    stream.byId.emplace(id, stream.entries.size());
    Entry& entry = stream.entries.emplace_back();
    entry.shown.id = id;
    entry.shown.options = options;
    entry.shown.firstSeenMs = arrivalMs;
    entry.shown.lastSeenMs = arrivalMs;
    return &entry;
}

void TemplateCatalog::Apply(Stream& stream, const DecodedMessage& message,
                            const TemplateEvent& event) {
    const std::int64_t arrivalMs = message.arrivalMs;
    switch (event.kind) {
    // All three kinds go through Define, which decides between refresh and redefinition by
    // comparing layouts, not by the event's kind.
    case TemplateEventKind::Defined:
    case TemplateEventKind::Refreshed:
    case TemplateEventKind::Redefined:
        if (!event.definition)
            return;
        if (Entry* entry = FindEntry(stream, event.templateId, event.options, arrivalMs))
            Define(*entry, event.definition, arrivalMs);
        return;
    case TemplateEventKind::Withdrawn:
        // The store says which templates went, a withdrawal of all included.
        for (const std::uint16_t id : message.WithdrawnBy(event))
            if (auto found = stream.byId.find(id); found != stream.byId.end())
                stream.entries[found->second].shown.state = TemplateState::Withdrawn;
        ++revision_;
        return;
    case TemplateEventKind::Refused:
        if (Entry* entry = FindEntry(stream, event.templateId, event.options, arrivalMs)) {
            CatalogTemplate& shown = entry->shown;
            shown.refusal = event.refusal;
            shown.lastSeenMs = arrivalMs;
            // An earlier definition in force stays so: the store kept it.
            if (!(entry->defined && shown.state == TemplateState::InUse)) {
                shown.state = TemplateState::Refused;
                shown.options = event.options;
                if (event.definition)
                    shown.definition = event.definition;
            }
            ++revision_;
        }
        return;
    }
}

void TemplateCatalog::Define(Entry& entry, const SharedTemplate& definition,
                             std::int64_t arrivalMs) {
    CatalogTemplate& shown = entry.shown;
    // The first definition records no interval, and each later one adds the time since the
    // previous definition. Definitions at 0, 10000 and 30000 ms give intervals of 10000 and 20000
    // and a median of 15000.
    if (entry.defined) {
        if (SameLayout(shown.definition, definition))
            ++shown.refreshes;
        else
            ++shown.redefinitions;
        // intervals is a ring of kIntervalsKept entries: it grows until full, and after that the
        // entry at nextInterval, the oldest, is overwritten. nextInterval also advances on each
        // push, so it is back at 0 just as the ring fills.
        if (entry.intervals.size() < kIntervalsKept)
            entry.intervals.push_back(arrivalMs - entry.lastDefinitionMs);
        else
            entry.intervals[entry.nextInterval] = arrivalMs - entry.lastDefinitionMs;
        entry.nextInterval = (entry.nextInterval + 1) % kIntervalsKept;
        shown.refreshIntervalMs = Median(entry.intervals);
    }
    entry.defined = true;
    entry.lastDefinitionMs = arrivalMs;
    shown.definition = definition;
    // The options flag comes from the definition itself, replacing the one taken from the event
    // when the entry was created.
    shown.options = definition->IsOptions();
    shown.lastSeenMs = arrivalMs;
    shown.state = TemplateState::InUse;
    shown.refusal = netflow::RefusalReason::None;
    ++revision_;
}

void TemplateCatalog::KeepRecords(const DecodedMessage& message) {
    for (const netflow::DecodedSet& set : message.sets) {
        // Only data sets with the selected template ID, a layout and at least one record are kept.
        if (set.kind != netflow::SetKind::Data || set.id != selectedId_ || !set.layout ||
            set.records == 0)
            continue;
        if (!SameLayout(kept_.layout, set.layout)) {
            // Records of another layout would not fit the columns.
            kept_.next = 0;
            kept_.count = 0;
            kept_.total = 0;
        }
        kept_.layout = set.layout;
        // Each record keeps its bytes and its origin: the number of its datagram and its offset
        // within it.
        const std::uint64_t datagram = message.number;
        for (netflow::RecordView record : set.Records()) {
            const std::span<const std::uint8_t> bytes = record.Bytes();
            kept_.ring[kept_.next].assign(bytes.begin(), bytes.end());
            kept_.origins[kept_.next] = {datagram, OffsetIn(message.datagram, bytes.data())};
            // next wraps around to overwrite the oldest record, count stops at kMaxRecords, and
            // total counts every record kept since the last clear.
            kept_.next = (kept_.next + 1) % kMaxRecords;
            kept_.count = std::min(kept_.count + 1, kMaxRecords);
            ++kept_.total;
        }
        ++recordsRevision_;
    }
}

void TemplateCatalog::Select(std::size_t stream, std::uint16_t templateId) {
    std::lock_guard lock(mutex_);
    // Selecting the current selection again keeps the records already gathered.
    if (selecting_.load(std::memory_order_relaxed) && selectedStream_ == stream &&
        selectedId_ == templateId)
        return; // the records kept so far are still the ones wanted
    selectedStream_ = stream;
    selectedId_ = templateId;
    kept_.Clear();
    // The ring is sized up front because KeepRecords writes into it by index.
    kept_.ring.resize(kMaxRecords);
    kept_.origins.resize(kMaxRecords);
    ++recordsRevision_;
    // This is stored last, with release, so that the unlocked acquire load in Consume sees true
    // only once the ring is ready.
    selecting_.store(true, std::memory_order_release);
}

void TemplateCatalog::ClearSelection() {
    std::lock_guard lock(mutex_);
    selecting_.store(false, std::memory_order_release);
    kept_.Clear();
    // Assigning empty vectors gives back the ring's memory; std::vector::clear alone would keep
    // the capacity.
    kept_.ring = {}; // the memory goes with the selection
    kept_.origins = {};
    ++recordsRevision_;
}

bool TemplateCatalog::Snapshot(CatalogSnapshot& out) const {
    std::lock_guard lock(mutex_);
    // out remembers the run and revisions it was last filled from. After Reset the revisions
    // restart at 0, so a new run forces a full copy even when the numbers happen to match.
    const bool newRun = out.run != run_;
    bool changed = newRun;
    if (newRun || out.revision != revision_) {
        out.streams.resize(streams_.size());
        for (std::size_t s = 0; s < streams_.size(); ++s) {
            const Stream& stream = streams_[s];
            CatalogStream& shown = out.streams[s];
            shown.key = stream.key;
            shown.unlisted = stream.unlisted;
            shown.templates.resize(stream.entries.size());
            for (std::size_t t = 0; t < stream.entries.size(); ++t)
                shown.templates[t] = stream.entries[t].shown;
        }
        out.revision = revision_;
        changed = true;
    }
    if (newRun || out.recordsRevision != recordsRevision_) {
        // Without a selection, out's records are removed.
        if (selecting_.load(std::memory_order_relaxed)) {
            CatalogRecords& records = out.records ? *out.records : out.records.emplace();
            records.stream = selectedStream_;
            records.templateId = selectedId_;
            records.layout = kept_.layout;
            records.total = kept_.total;
            records.records.resize(kept_.count);
            records.origins.resize(kept_.count);
            // This is the index of the oldest kept record. With a ring of 8 slots, next at 3 and
            // count at 8, it is (3 + 8 - 8) % 8 = 3, and the records are copied oldest first.
            const std::size_t oldest = (kept_.next + kMaxRecords - kept_.count) % kMaxRecords;
            for (std::size_t i = 0; i < kept_.count; ++i) {
                records.records[i] = kept_.ring[(oldest + i) % kMaxRecords];
                records.origins[i] = kept_.origins[(oldest + i) % kMaxRecords];
            }
        } else {
            out.records.reset();
        }
        out.recordsRevision = recordsRevision_;
        changed = true;
    }
    out.run = run_;
    // True when either part was copied, so the caller can skip work when nothing changed.
    return changed;
}

void TemplateCatalog::Reset() {
    std::lock_guard lock(mutex_);
    streams_.clear();
    placeOf_.clear();
    lastStream_ = 0;
    templates_ = 0;
    // run_ is the only counter that keeps rising, so snapshots filled before the reset are seen as
    // stale.
    ++run_;
    revision_ = 0;
    recordsRevision_ = 0;
    selecting_.store(false, std::memory_order_release);
    kept_.Clear();
    kept_.ring = {};
    kept_.origins = {};
}
