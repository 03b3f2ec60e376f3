// What an sFlow v5 agent's records are called, and the values of the two
// counter records the memo defines for every interface (sFlow Version 5,
// July 2004: if_counters and ethernet_counters). The names are those of
// sFlow.org's structure numbers, flow and counter records numbered apart.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace netflow {

// "raw packet header", "generic interface counters"; empty for a format of
// enterprise 0 without an assigned name or of another enterprise.
std::string SflowRecordName(bool counters, std::uint32_t dataFormat);

// "0:1 raw packet header", "9:1001", the enterprise and format as the
// structure tables write them, with the name when there is one.
std::string SflowFormatText(bool counters, std::uint32_t dataFormat);

// if_counters (counter record 0:1).
struct SflowInterfaceCounters {
    std::uint32_t ifIndex = 0;
    std::uint32_t ifType = 0;
    std::uint64_t ifSpeed = 0; // bits per second
    // 0 unknown, 1 full-duplex, 2 half-duplex, 3 in, 4 out.
    std::uint32_t ifDirection = 0;
    // Bit 0 ifAdminStatus up, bit 1 ifOperStatus up.
    std::uint32_t ifStatus = 0;
    std::uint64_t inOctets = 0;
    std::uint32_t inUnicastPackets = 0;
    std::uint32_t inMulticastPackets = 0;
    std::uint32_t inBroadcastPackets = 0;
    std::uint32_t inDiscards = 0;
    std::uint32_t inErrors = 0;
    std::uint32_t inUnknownProtocols = 0;
    std::uint64_t outOctets = 0;
    std::uint32_t outUnicastPackets = 0;
    std::uint32_t outMulticastPackets = 0;
    std::uint32_t outBroadcastPackets = 0;
    std::uint32_t outDiscards = 0;
    std::uint32_t outErrors = 0;
    std::uint32_t promiscuousMode = 0;
};

// ethernet_counters (counter record 0:2), dot3StatsEntry in its order.
struct SflowEthernetCounters {
    std::uint32_t alignmentErrors = 0;
    std::uint32_t fcsErrors = 0;
    std::uint32_t singleCollisionFrames = 0;
    std::uint32_t multipleCollisionFrames = 0;
    std::uint32_t sqeTestErrors = 0;
    std::uint32_t deferredTransmissions = 0;
    std::uint32_t lateCollisions = 0;
    std::uint32_t excessiveCollisions = 0;
    std::uint32_t internalMacTransmitErrors = 0;
    std::uint32_t carrierSenseErrors = 0;
    std::uint32_t frameTooLongs = 0;
    std::uint32_t internalMacReceiveErrors = 0;
    std::uint32_t symbolErrors = 0;
};

// The record's body (after format and length); none when it is shorter
// than its format.
std::optional<SflowInterfaceCounters> ReadInterfaceCounters(std::span<const std::uint8_t> body);
std::optional<SflowEthernetCounters> ReadEthernetCounters(std::span<const std::uint8_t> body);

} // namespace netflow
