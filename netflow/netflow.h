// NetFlow version 5 export format: the 24-byte header and the 48-byte flow
// record, and the byte-order helpers used to read them.
//
// On the wire every multi-byte field is big-endian. The decoders below read
// each field from the byte buffer itself, so they work on any host byte order
// and on unaligned buffers. The decoded structs hold numbers in host order,
// except the IPv4 addresses, which keep their four bytes in wire order, as
// the report's FlowAddress does (report/receivedflow.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct NetFlowV5Header {
    std::uint16_t version;
    std::uint16_t count;
    std::uint32_t sys_uptime;
    std::uint32_t unix_secs;
    std::uint32_t unix_nsecs;
    std::uint32_t flow_sequence;
    std::uint8_t engine_type;
    std::uint8_t engine_id;
    std::uint16_t sampling_interval;
};

struct NetFlowV5Record {
    std::uint32_t srcaddr; // wire order
    std::uint32_t dstaddr; // wire order
    std::uint32_t nexthop; // wire order
    std::uint16_t input;
    std::uint16_t output;
    std::uint32_t dPkts;
    std::uint32_t dOctets;
    std::uint32_t first;
    std::uint32_t last;
    std::uint16_t srcport;
    std::uint16_t dstport;
    std::uint8_t pad1;
    std::uint8_t tcp_flags;
    std::uint8_t prot;
    std::uint8_t tos;
    std::uint16_t src_as;
    std::uint16_t dst_as;
    std::uint8_t src_mask;
    std::uint8_t dst_mask;
    std::uint16_t pad2;
};

static_assert(sizeof(NetFlowV5Header) == 24, "NetFlow v5 header is 24 bytes on the wire");
static_assert(sizeof(NetFlowV5Record) == 48, "NetFlow v5 record is 48 bytes on the wire");

inline constexpr std::size_t kNetFlowV5HeaderSize = sizeof(NetFlowV5Header);
inline constexpr std::size_t kNetFlowV5RecordSize = sizeof(NetFlowV5Record);

constexpr std::uint16_t Swap16(std::uint16_t value) {
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

constexpr std::uint32_t Swap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
           (value << 24);
}

namespace netflow {

// Big-endian loads from a byte buffer of any alignment.
constexpr std::uint16_t LoadBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

constexpr std::uint32_t LoadBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Loads four bytes as they lie in memory, without any byte-order conversion.
inline std::uint32_t LoadRaw32(const std::uint8_t* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Decodes the first 24 bytes at `p`.
inline NetFlowV5Header DecodeHeader(const std::uint8_t* p) {
    NetFlowV5Header h{};
    h.version = LoadBE16(p + 0);
    h.count = LoadBE16(p + 2);
    h.sys_uptime = LoadBE32(p + 4);
    h.unix_secs = LoadBE32(p + 8);
    h.unix_nsecs = LoadBE32(p + 12);
    h.flow_sequence = LoadBE32(p + 16);
    h.engine_type = p[20];
    h.engine_id = p[21];
    h.sampling_interval = LoadBE16(p + 22);
    return h;
}

// Decodes the 48 bytes at `p`.
inline NetFlowV5Record DecodeRecord(const std::uint8_t* p) {
    NetFlowV5Record r{};
    r.srcaddr = LoadRaw32(p + 0);
    r.dstaddr = LoadRaw32(p + 4);
    r.nexthop = LoadRaw32(p + 8);
    r.input = LoadBE16(p + 12);
    r.output = LoadBE16(p + 14);
    r.dPkts = LoadBE32(p + 16);
    r.dOctets = LoadBE32(p + 20);
    r.first = LoadBE32(p + 24);
    r.last = LoadBE32(p + 28);
    r.srcport = LoadBE16(p + 32);
    r.dstport = LoadBE16(p + 34);
    r.pad1 = p[36];
    r.tcp_flags = p[37];
    r.prot = p[38];
    r.tos = p[39];
    r.src_as = LoadBE16(p + 40);
    r.dst_as = LoadBE16(p + 42);
    r.src_mask = p[44];
    r.dst_mask = p[45];
    r.pad2 = LoadBE16(p + 46);
    return r;
}

} // namespace netflow
