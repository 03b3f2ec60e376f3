// The information elements of NetFlow v9 and IPFIX records that the flow view
// reads. v9 field types and IPFIX element IDs share these numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netflow {

enum class KnownElement : std::uint8_t {
    OctetDeltaCount,            // 1
    SourcePort,                 // 7
    SourceIPv4,                 // 8
    DestinationPort,            // 11
    DestinationIPv4,            // 12
    LastSwitched,               // 21, uptime ms of the last packet
    FirstSwitched,              // 22, uptime ms of the first packet
    SourceIPv6,                 // 27
    DestinationIPv6,            // 28
    OctetTotalCount,            // 85
    FlowStartSeconds,           // 150
    FlowEndSeconds,             // 151
    FlowStartMilliseconds,      // 152
    FlowEndMilliseconds,        // 153
    FlowStartMicroseconds,      // 154, NTP format
    FlowEndMicroseconds,        // 155, NTP format
    FlowStartNanoseconds,       // 156, NTP format
    FlowEndNanoseconds,         // 157, NTP format
    FlowStartDeltaMicroseconds, // 158, before the export time
    FlowEndDeltaMicroseconds,   // 159, before the export time
    SystemInitTimeMilliseconds, // 160, the exporter's boot instant
    Count,
    None = Count,
};

inline constexpr std::size_t kKnownElementCount = static_cast<std::size_t>(KnownElement::Count);

// The element an IANA (enterprise 0) element ID stands for, None when the
// flow view does not read it.
constexpr KnownElement ClassifyElement(std::uint16_t id) {
    switch (id) {
    case 1:
        return KnownElement::OctetDeltaCount;
    case 7:
        return KnownElement::SourcePort;
    case 8:
        return KnownElement::SourceIPv4;
    case 11:
        return KnownElement::DestinationPort;
    case 12:
        return KnownElement::DestinationIPv4;
    case 21:
        return KnownElement::LastSwitched;
    case 22:
        return KnownElement::FirstSwitched;
    case 27:
        return KnownElement::SourceIPv6;
    case 28:
        return KnownElement::DestinationIPv6;
    case 85:
        return KnownElement::OctetTotalCount;
    case 150:
        return KnownElement::FlowStartSeconds;
    case 151:
        return KnownElement::FlowEndSeconds;
    case 152:
        return KnownElement::FlowStartMilliseconds;
    case 153:
        return KnownElement::FlowEndMilliseconds;
    case 154:
        return KnownElement::FlowStartMicroseconds;
    case 155:
        return KnownElement::FlowEndMicroseconds;
    case 156:
        return KnownElement::FlowStartNanoseconds;
    case 157:
        return KnownElement::FlowEndNanoseconds;
    case 158:
        return KnownElement::FlowStartDeltaMicroseconds;
    case 159:
        return KnownElement::FlowEndDeltaMicroseconds;
    case 160:
        return KnownElement::SystemInitTimeMilliseconds;
    default:
        return KnownElement::None;
    }
}

} // namespace netflow
