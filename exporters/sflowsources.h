// What an sFlow v5 agent's samples say, per source ID: samples missed from
// each source's sample sequence numbers (flow and counter samples count
// apart), the packets the agent says it dropped itself (the drops field),
// and the sampling rate. Loss on the way is the datagram sequence's; this
// is the agent's own. Also what the agent sends for each source: the record
// formats with how many of each, and the latest interface counters.
#pragma once

#include "exporters/sequencetracker.h"
#include "netflow/sflowdatagram.h"
#include "netflow/sflowformats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// One record format a source's samples carried.
struct SflowFormatCount {
    std::uint32_t format = 0;    // data_format, enterprise included
    bool counters = false;       // of counter samples; else of flow samples
    std::uint64_t records = 0;   // how many
    std::int64_t lastSeenMs = 0; // arrival of the latest
};

// A source's record formats in the order first seen. A fixed array, so that
// a snapshot copies the figures without allocating.
struct SflowFormats {
    static constexpr std::size_t kMax = 12;
    std::array<SflowFormatCount, kMax> items{};
    std::size_t size = 0;
    std::uint64_t otherRecords = 0; // of formats beyond kMax

    const SflowFormatCount* begin() const { return items.data(); }
    const SflowFormatCount* end() const { return items.data() + size; }
};

struct SflowSourceFigures {
    std::uint32_t sourceType = 0; // 0 ifIndex, 1 VLAN, 2 physical entity
    std::uint32_t sourceIndex = 0;
    std::uint64_t flowSamples = 0;
    std::uint64_t counterSamples = 0;
    std::uint64_t samplesMissed = 0;
    std::uint32_t samplingRate = 0; // the latest flow sample's; 0 until one came
    // How far the drops counter rose while listening.
    std::uint64_t agentDrops = 0;
    std::int64_t lastSeenMs = 0; // arrival of the latest sample
    SflowFormats formats;
    // The latest generic interface and Ethernet counters, and when the
    // latest counter sample that carried either arrived.
    std::optional<netflow::SflowInterfaceCounters> interface;
    std::optional<netflow::SflowEthernetCounters> ethernet;
    std::int64_t countersMs = 0;
};

struct SflowStreamFigures {
    std::vector<SflowSourceFigures> sources; // in the order first seen
    std::uint64_t samplesMissed = 0;         // of every source
    std::uint64_t agentDrops = 0;            // of every source
    std::uint64_t untrackedSamples = 0;      // of sources beyond kMaxSources
};

class SflowSources {
public:
    // Sources tracked per agent at most; a flood of made-up ones cannot take more.
    static constexpr std::size_t kMaxSources = 1024;

    // Counts the samples of one datagram, and keeps their formats and
    // counters.
    void Count(const netflow::SflowDatagram& datagram, std::int64_t arrivalMs);
    // The agent restarted: every source's sequence starts over.
    void StartOver();
    const SflowStreamFigures& Figures() const { return figures_; }

private:
    struct Source {
        SequenceTracker flows;
        SequenceTracker counters;
        bool hasDrops = false;
        std::uint32_t lastDrops = 0;
    };
    void CountRecords(const netflow::SflowDatagram& datagram, const netflow::SflowSample& sample,
                      SflowSourceFigures& f, std::int64_t arrivalMs);

    std::vector<Source> sources_; // beside figures_.sources
    std::unordered_map<std::uint64_t, std::size_t> placeOf_;
    SflowStreamFigures figures_;
};
