// What every v9 and IPFIX exporter stream has defined: its templates with
// their history (first and last seen, refreshes, redefinitions, withdrawal,
// refusal), and the latest data records of the one template a viewer has
// selected. Fed from the decoded messages on the listener thread; read by
// the window thread as a snapshot a few times a second.
//
// Cost: a message without template events costs one atomic load while no
// template is selected; while one is, the records of that template alone are
// copied, into buffers that are reused.
#pragma once

#include "exporters/exporteraccounting.h"
#include "netflow/decodedmessage.h"
#include "netflow/messageconsumer.h"
#include "netflow/templatestore.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

enum class TemplateState : std::uint8_t { InUse, Withdrawn, Refused };

struct CatalogTemplate {
    std::uint16_t id = 0;
    bool options = false;
    // The latest definition read whole; null when the only ones were refused
    // before they could be read.
    netflow::SharedTemplate definition;
    std::int64_t firstSeenMs = 0;
    std::int64_t lastSeenMs = 0; // the latest definition or refresh
    std::uint64_t refreshes = 0; // definitions with the same content after the first
    std::uint64_t redefinitions = 0;
    // Median time between definitions, over the latest kIntervalsKept; none
    // before the second definition.
    std::optional<std::int64_t> refreshIntervalMs;
    TemplateState state = TemplateState::InUse;
    // The latest refusal; with InUse, a later definition was refused and the
    // earlier one stays in force.
    netflow::RefusalReason refusal = netflow::RefusalReason::None;
};

struct CatalogStream {
    StreamKey key;                          // as the Exporters window names the stream
    std::vector<CatalogTemplate> templates; // in the order first seen
    // Templates not listed because the catalog was full.
    std::uint64_t unlisted = 0;
};

// Where a kept record came from: the datagram, by the number its message
// carries (the log's lines and the findings name it so), and the record's
// first byte in it.
struct RecordOrigin {
    std::uint64_t datagram = 0;
    std::uint32_t offset = 0;
    bool operator==(const RecordOrigin&) const = default;
};

// The latest records of the selected template, oldest first.
struct CatalogRecords {
    std::size_t stream = 0;
    std::uint16_t templateId = 0;
    netflow::SharedTemplate layout; // null while no record arrived
    std::vector<std::vector<std::uint8_t>> records;
    std::vector<RecordOrigin> origins; // one for each of `records`
    // Records kept since the selection or the last change of layout, those
    // dropped for newer ones included: tells a viewer how many are new.
    std::uint64_t total = 0;
};

struct CatalogSnapshot {
    std::uint64_t run = 0;      // a new run (Reset) starts over
    std::uint64_t revision = 0; // of `streams`
    std::vector<CatalogStream> streams;
    std::uint64_t recordsRevision = 0;
    std::optional<CatalogRecords> records; // none while nothing is selected
};

class TemplateCatalog : public netflow::MessageConsumer {
public:
    static constexpr std::size_t kMaxStreams = netflow::kMaxStreams;
    // Templates listed in all, refused ones included: the template store's
    // own cap with room for refusals beside it.
    static constexpr std::size_t kMaxTemplates = netflow::kMaxTemplates + 4096;
    static constexpr std::size_t kMaxRecords = 1000;
    static constexpr std::size_t kIntervalsKept = 64;

    TemplateCatalog();

    // Listener thread.
    void Consume(const netflow::DecodedMessage& message) override;

    // Any thread. Keeps the records of template `templateId` of the snapshot's
    // stream `stream` from now on, and forgets those kept of another.
    void Select(std::size_t stream, std::uint16_t templateId);
    void ClearSelection();

    // Brings `out` up to date, copying only what changed since it was last
    // filled; returns false when nothing did.
    bool Snapshot(CatalogSnapshot& out) const;

    // Forgets everything, as at a new start.
    void Reset();

private:
    struct Entry {
        CatalogTemplate shown;
        bool defined = false; // a definition was kept, not only refused
        std::int64_t lastDefinitionMs = 0;
        std::vector<std::int64_t> intervals; // ring of kIntervalsKept
        std::size_t nextInterval = 0;
    };
    struct Stream {
        StreamKey key;
        std::vector<Entry> entries;
        std::unordered_map<std::uint16_t, std::size_t> byId;
        std::uint64_t unlisted = 0;
    };
    // The records ring of the selected template.
    struct Kept {
        netflow::SharedTemplate layout;
        std::vector<std::vector<std::uint8_t>> ring;
        std::vector<RecordOrigin> origins; // beside `ring`
        std::size_t next = 0;
        std::size_t count = 0;
        std::uint64_t total = 0;
        void Clear() {
            layout.reset();
            next = 0;
            count = 0;
            total = 0;
        }
    };

    Stream* FindStream(const netflow::DecodedMessage& message, bool create);
    Entry* FindEntry(Stream& stream, std::uint16_t id, bool options, std::int64_t arrivalMs);
    void Apply(Stream& stream, const netflow::DecodedMessage& message,
               const netflow::TemplateEvent& event);
    void Define(Entry& entry, const netflow::SharedTemplate& definition, std::int64_t arrivalMs);
    void KeepRecords(const netflow::DecodedMessage& message);

    mutable std::mutex mutex_;
    std::vector<Stream> streams_;
    // The place in streams_ of each stream number; kNoPlace when not listed.
    static constexpr std::uint32_t kNoPlace = UINT32_MAX;
    std::vector<std::uint32_t> placeOf_;
    std::size_t lastStream_ = 0; // the place of the message's stream
    std::size_t templates_ = 0;
    std::uint64_t run_ = 1;
    std::uint64_t revision_ = 0;
    std::uint64_t recordsRevision_ = 0;

    // The selection: written under the mutex, read by the listener without
    // it only through `selecting_`.
    std::atomic<bool> selecting_{false};
    std::size_t selectedStream_ = 0;
    std::uint16_t selectedId_ = 0;
    Kept kept_;
};
