// Reads the sets of NetFlow v9 and IPFIX datagrams as far as the accounting
// needs: the templates a stream defines, how many data records a datagram
// holds, whether a data set's template is known, whether the set lengths
// hold together, and the sampling that options records state.
#pragma once

#include "netflow/samplingoptions.h"
#include "netflow/templatestore.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct SetWalk {
    std::uint32_t dataRecords = 0;     // IPFIX: records of the data sets with a known template
    std::uint32_t templateRecords = 0; // template and options template records
    bool unknownTemplate = false;      // a data set whose template the stream has not defined
    bool badSetLength = false;         // a set shorter than its header or past the end
    // The last options record in the datagram that states any sampling.
    std::optional<netflow::SamplingOptions> sampling;
};

// Where one stream keeps its templates: `exporter` names the stream's sender
// in the store (address and port), `domain` is its source ID or
// observation domain.
struct StreamTemplates {
    netflow::TemplateStore& store;
    std::string_view exporter;
    std::uint32_t domain = 0;
};

// `message` is a v9 (`version` 9) or IPFIX (10) message, header included,
// cut to the datagram. Templates defined or withdrawn in it are kept in
// `templates` before the sets after them are read.
SetWalk WalkSets(std::uint16_t version, std::span<const std::uint8_t> message,
                 StreamTemplates templates);
