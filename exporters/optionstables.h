// The tables each v9 and IPFIX exporter stream announces in its options
// records: its interfaces, samplers, VRFs and applications, and any other
// options template as a table of its own, keyed by its scope. The newest
// value of each field wins; a row remembers when it was last announced.
// Fed on the listener thread; the window reads a snapshot.
//
// Cost: options records are few, and the decoder reads each once (see
// netflow/optionsrecord.h): the tables take its readings and walk no field
// again. The checks ask, on the
// listener thread, what was announced (see findings/findingchecks.h), after
// Update has taken the message, which happens once whoever comes first.
#pragma once

#include "exporters/exporteraccounting.h"
#include "netflow/decodedmessage.h"
#include "netflow/messageconsumer.h"
#include "netflow/samplingoptions.h"
#include "report/announcednames.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

enum class OptionsTableKind : std::uint8_t { Interfaces, Samplers, Vrfs, Applications, Generic };

struct OptionsRow {
    // Interfaces, samplers, VRFs: the number; applications: the
    // applicationId's bytes; generic tables: the scope values' bytes.
    std::optional<std::uint64_t> number;
    std::vector<std::uint8_t> key;
    std::string name;        // 82 interfaceName, 84 samplerName, 236 VRFname, 96 applicationName
    std::string description; // 83 interfaceDescription, 94 applicationDescription
    netflow::SamplingOptions sampling; // samplers
    // Generic tables: the latest record and its layout.
    netflow::SharedTemplate layout;
    std::vector<std::uint8_t> record;
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0; // last announced
    std::uint64_t announcements = 0;
};

struct OptionsTable {
    OptionsTableKind kind = OptionsTableKind::Generic;
    std::uint16_t templateId = 0; // generic tables: their options template
    std::vector<OptionsRow> rows; // in the order first announced
};

struct OptionsStream {
    StreamKey key;
    // The named tables first (those announced), then the generic ones by
    // template ID.
    std::vector<OptionsTable> tables;
    AnnouncedNames names;
};

struct OptionsSnapshot {
    std::uint64_t run = 0;
    std::uint64_t revision = 0;
    std::vector<OptionsStream> streams; // streams with options records, in the order seen

    // The names of the stream with `key`; nullptr when it announced none.
    const AnnouncedNames* NamesOf(const StreamKey& key) const;
};

class OptionsTables : public netflow::MessageConsumer {
public:
    // Rows kept at most, over every stream and table: a flood of made-up
    // scopes cannot take more.
    static constexpr std::size_t kMaxRows = 65536;

    // Listener thread.
    void Consume(const netflow::DecodedMessage& message) override { Update(message); }
    // Takes the message's options records, once per message whoever asks.
    void Update(const netflow::DecodedMessage& message);

    // Listener thread, after Update of the message: what the stream announced.
    bool SamplerAnnounced(netflow::StreamId stream, std::uint64_t id) const;
    // The stream sends an interface table: at least one interface named.
    bool HasInterfaceNames(netflow::StreamId stream) const;
    bool InterfaceNamed(netflow::StreamId stream, std::uint64_t index) const;

    // Any thread: brings `out` up to date; false when nothing changed.
    bool Snapshot(OptionsSnapshot& out) const;
    // Forgets everything, as at a new start.
    void Reset();

private:
    // Orders keys, owned or not, so that a row is found without a copy of its key.
    struct KeyLess {
        using is_transparent = void;
        bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
        }
    };
    struct Table {
        OptionsTable shown;
        std::map<std::vector<std::uint8_t>, std::size_t, KeyLess> byKey;
    };
    struct Stream {
        bool used = false;
        StreamKey key;
        std::map<std::pair<OptionsTableKind, std::uint16_t>, Table> tables;
        AnnouncedNames names;
        std::unordered_set<std::uint64_t> samplerIds; // every sampler ID announced
    };

    Stream& StreamAt(const netflow::DecodedMessage& message);
    void TakeRecord(Stream& stream, const netflow::SharedTemplate& layout,
                    const netflow::OptionsReading& record, std::int64_t arrivalMs);
    OptionsRow* RowOf(Stream& stream, OptionsTableKind kind, std::uint16_t templateId,
                      std::span<const std::uint8_t> key, std::int64_t arrivalMs);

    mutable std::mutex mutex_;       // guards what Snapshot reads; the listener reads without it
    std::vector<Stream> streams_;    // by stream number
    std::vector<std::size_t> order_; // stream numbers in the order first seen
    std::uint64_t lastSerial_ = 0;
    bool anyMessage_ = false;
    std::size_t rows_ = 0;
    std::vector<std::uint8_t> scopeScratch_; // a key of variable-length scopes
    std::uint64_t run_ = 1;
    std::uint64_t revision_ = 0;
};
