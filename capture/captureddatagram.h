// One UDP datagram with where it came from and where it went: what the
// listener keeps of every received datagram, what a capture file holds of it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Addresses in network byte order: an IPv4 address fills the first 4 bytes.
struct DatagramEnds {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> destination{};
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
};

struct CapturedDatagram {
    // Arrival time in ns since 1970-01-01 00:00 UTC.
    std::int64_t arrivalNs = 0;
    DatagramEnds ends;
    // The UDP payload; valid until the next datagram is read or kept.
    std::span<const std::uint8_t> payload;
    // Its number since listening started (1 the first), as the log's lines
    // and the findings name it; 0 when not known.
    std::uint64_t number = 0;
};
