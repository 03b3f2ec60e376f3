// Test helper: NetFlow v5 datagrams built byte by byte, independently of the
// program's own layouts, so that a test catches a wrong offset there.
#pragma once

#include <cstdint>
#include <vector>

struct V5Flow {
    std::uint8_t src[4];
    std::uint16_t srcPort;
    std::uint8_t dst[4];
    std::uint16_t dstPort;
    std::uint32_t octets;
    std::uint32_t first;
    std::uint32_t last;
};

// The 24-byte header with `uptime` and the record count, then 48 bytes per
// flow (one packet, protocol 6).
inline std::vector<std::uint8_t> V5Datagram(std::uint32_t uptime,
                                            const std::vector<V5Flow>& flows) {
    std::vector<std::uint8_t> out;
    auto put16 = [&out](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    auto put32 = [&put16](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v >> 16));
        put16(static_cast<std::uint16_t>(v));
    };
    put16(5);
    put16(static_cast<std::uint16_t>(flows.size()));
    put32(uptime);
    put32(0); // unix_secs
    put32(0); // unix_nsecs
    put32(0); // flow_sequence
    put32(0); // engine type and id, sampling
    for (const V5Flow& flow : flows) {
        out.insert(out.end(), flow.src, flow.src + 4);
        out.insert(out.end(), flow.dst, flow.dst + 4);
        put32(0); // nexthop
        put32(0); // input and output interface
        put32(1); // packets
        put32(flow.octets);
        put32(flow.first);
        put32(flow.last);
        put16(flow.srcPort);
        put16(flow.dstPort);
        put32(0x00000600); // pad, tcp flags, protocol 6, tos
        put32(0);          // source and destination AS
        put32(0);          // masks and pad
    }
    return out;
}
