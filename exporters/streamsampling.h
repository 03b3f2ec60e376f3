// What an exporter says about its packet sampling, kept as it said it; the
// "Sampling" cell's text is made from it by exporters/samplingtext.h.
#pragma once

#include "netflow/samplingoptions.h"

#include <cstdint>
#include <optional>

struct StreamSampling {
    std::optional<std::uint16_t> v5Field; // v5 sampling_interval
    std::optional<netflow::SamplingOptions>
        options; // v9/IPFIX: the latest options record saying it
};
