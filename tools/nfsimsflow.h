// nfsim as an sFlow v5 agent: each flow of a made v5 datagram becomes one
// flow sample (sFlow Version 5, July 2004: flow_sample with a sampled_header
// record of Ethernet, IPv4 and TCP or UDP), and every Nth datagram carries a
// counter sample (generic interface counters) of one interface in turn.
#pragma once

#include "nfsimexport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct NfsimSflowSettings {
    std::array<std::uint8_t, 4> agent{192, 0, 2, 1};
    std::uint32_t subAgent = 0;
    std::uint32_t samplingRate = 512; // 1 in N packets
    int countersEvery = 10;           // datagrams; 0: no counter samples
};

class NfsimSflowEncoder {
public:
    // Header, 30 flow samples of a TCP header (120 bytes) and one counter
    // sample: more than an Ethernet MTU at 12 flows or more, as --records says.
    static constexpr std::size_t kMaxBytes = 28 + 30 * 120 + 116;

    NfsimSflowEncoder(const NfsimSflowSettings& settings, NfsimFaultSet faults)
        : settings_(settings), faults_(faults) {}

    // Encodes the flows of the v5 datagram `v5` (`length` bytes) into `out`,
    // which holds kMaxBytes; returns the datagram's size.
    std::size_t Encode(const std::uint8_t* v5, std::size_t length, std::uint8_t* out);
    // The agent restarted: every sequence number and counter starts again.
    void Restart();

private:
    struct Interface {
        std::uint32_t index = 0;
        std::uint32_t flowSequence = 0;
        std::uint32_t counterSequence = 0;
        std::uint64_t inOctets = 0;
        std::uint64_t outOctets = 0;
        std::uint32_t inPackets = 0;
        std::uint32_t outPackets = 0;
    };
    Interface& InterfaceOf(std::uint32_t index);

    NfsimSflowSettings settings_;
    NfsimFaultSet faults_;
    std::uint32_t datagrams_ = 0;
    std::uint32_t samples_ = 0;
    std::size_t nextCounters_ = 0;
    std::vector<Interface> interfaces_; // in the order first seen
};
