// The sampling an exporter reports in its options records: NetFlow v9
// SAMPLING_INTERVAL, SAMPLING_ALGORITHM, FLOW_SAMPLER_MODE and
// FLOW_SAMPLER_RANDOM_INTERVAL, and the IPFIX elements of the same numbers
// with the packet selection (PSAMP) ones, as read by ReadOptionsRecord
// (netflow/optionsrecord.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace netflow {

struct SamplingOptions {
    std::optional<std::uint64_t> interval;          // 34: one packet in this many
    std::optional<std::uint64_t> algorithm;         // 35: 1 deterministic, 2 random
    std::optional<std::uint64_t> samplerMode;       // 49: as 35
    std::optional<std::uint64_t> samplerInterval;   // 50: as 34
    std::optional<std::uint64_t> selectorAlgorithm; // 304: 1 count-based, 3 n-out-of-N, ...
    std::optional<std::uint64_t> packetInterval;    // 305: packets selected in a row
    std::optional<std::uint64_t> packetSpace;       // 306: packets then passed over
    std::optional<std::uint64_t> size;              // 309: n of n-out-of-N
    std::optional<std::uint64_t> population;        // 310: N of n-out-of-N
    std::optional<double> probability;              // 311

    bool Any() const {
        return interval || algorithm || samplerMode || samplerInterval || selectorAlgorithm ||
               packetInterval || packetSpace || size || population || probability;
    }
};

} // namespace netflow
