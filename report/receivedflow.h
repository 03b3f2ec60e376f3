// A received flow in the one form every export version is reduced to: what the
// flow view prints and what the log keeps of it. IPv4 and IPv6 alike.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

struct FlowAddress {
    // Wire order. An IPv4 address fills the first four bytes, the rest are 0.
    std::array<std::uint8_t, 16> bytes{};
    bool v6 = false;

    // Inline: made for every flow, and a call returning the address through
    // memory cost the report more than the rest of the flow's fields.
    static FlowAddress IPv4(std::uint32_t wireOrderAddress) {
        FlowAddress address;
        std::memcpy(address.bytes.data(), &wireOrderAddress, 4);
        return address;
    }
    static FlowAddress IPv6(const std::uint8_t* sixteenWireBytes) {
        FlowAddress address;
        std::memcpy(address.bytes.data(), sixteenWireBytes, 16);
        address.v6 = true;
        return address;
    }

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
