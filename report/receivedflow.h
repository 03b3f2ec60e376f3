// A received flow in the one form every export version is reduced to: what the
// flow view prints and what the log keeps of it. IPv4 and IPv6 alike.
#pragma once

#include <array>
#include <cstdint>

struct FlowAddress {
    // Wire order. An IPv4 address fills the first four bytes, the rest are 0.
    std::array<std::uint8_t, 16> bytes{};
    bool v6 = false;

    static FlowAddress IPv4(std::uint32_t wireOrderAddress);
    static FlowAddress IPv6(const std::uint8_t* sixteenWireBytes);

    friend bool operator==(const FlowAddress&, const FlowAddress&) = default;
};

struct ReceivedFlow {
    // The flow's first and last packet as instants in ms since the epoch.
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    // False when the export gave no time reference: start and end print empty.
    bool hasTimes = true;
    FlowAddress source;
    FlowAddress destination;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint64_t octets = 0;

    friend bool operator==(const ReceivedFlow&, const ReceivedFlow&) = default;
};
