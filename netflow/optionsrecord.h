// One options data record read once, field by field, as the decoder reads
// it: what the exporter said in it (its boot time, its sampling, the names
// it gave its interfaces, samplers, VRFs and applications). Every consumer
// of options records takes this reading from the decoded message rather
// than walking the record's fields again.
#pragma once

#include "netflow/flowtemplate.h"
#include "netflow/samplingoptions.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace netflow {

// What a number of a record names, by the element that carries it.
enum class NamedThing : std::uint8_t { None, Interface, Sampler, Vrf, Application };

// ingressInterface/egressInterface (10, 14), the physical ones (252, 253)
// and a v9 Interface scope name interfaces; samplerId (48) and selectorId
// (302) samplers; ingressVRFID/egressVRFID (234, 235) VRFs; applicationId
// (95) applications. Enterprise elements name nothing.
NamedThing ThingNamedBy(const TemplateField& field);

struct OptionsReading {
    std::span<const std::uint8_t> record; // the whole record
    std::uint16_t setIndex = 0;           // its set in DecodedMessage::sets
    // The scope fields' bytes as sent, one after another (with the length
    // prefix of any variable-length one, see `scopeVariable`).
    std::span<const std::uint8_t> scope;
    bool scopeVariable = false;
    // The first field naming a thing, and its value; scope fields come first.
    NamedThing thing = NamedThing::None;
    std::span<const std::uint8_t> thingValue;
    // The elements below are IANA ones (v9: field types), never v9 scopes.
    std::optional<std::uint64_t> systemInitMs; // 160, the first one
    SamplingOptions sampling;                  // 34, 35, 49, 50, 304-306, 309-311
    std::optional<std::uint64_t> samplerId;    // 48 or 302, the first one
    // 166 notSentFlowTotalCount (RFC 7011 §4.3): flows metered but not sent,
    // the last one; v9 exporters use the same number.
    std::optional<std::uint64_t> notSentFlowTotal;
    // Empty spans with a null data() when the record lacks them; the last one wins.
    std::span<const std::uint8_t> interfaceName, interfaceDescription;     // 82, 83
    std::span<const std::uint8_t> samplerName;                             // 84, 335 selectorName
    std::span<const std::uint8_t> vrfName;                                 // 236
    std::span<const std::uint8_t> applicationName, applicationDescription; // 96, 94
};

// Reads the options record at the front of `bytes`, laid out by `t`, into
// `out` (record, scope and values; not setIndex) and returns its length; 0,
// leaving `out` as it was, when `bytes` does not hold the whole record.
std::size_t ReadOptionsRecord(const FlowTemplate& t, std::span<const std::uint8_t> bytes,
                              OptionsReading& out);

} // namespace netflow
