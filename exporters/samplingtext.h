// The "Sampling" cell: what an exporter says about its packet sampling, in
// the same words for every version ("random, 1 in 100").
#pragma once

#include "exporters/streamsampling.h"
#include "netflow/samplingoptions.h"

#include <cstdint>
#include <string>

// The v5 header's sampling_interval: mode in the top two bits, interval below.
std::string V5SamplingText(std::uint16_t field);

// The sampling elements of one v9 or IPFIX options record; empty when the
// record has none.
std::string SamplingText(const netflow::SamplingOptions& options);

// The cell's text: empty until the exporter says.
std::string SamplingText(const StreamSampling& sampling);
