// Builds sFlow v5 datagrams by hand (sFlow Version 5, July 2004), field by
// field and independently of the decoder, with every length and count
// settable so that a test can make one run past its container. Serves the
// tests, the benchmark and the fuzz seeds.
#pragma once

#include "datagrambuilder.h"

#include <cstdint>
#include <string>
#include <vector>

// format and length, then the body padded to four bytes; `length` -1 states
// the body's own length.
inline WireBytes SflowItem(std::uint32_t format, const WireBytes& body, long length = -1) {
    WireBytes out = Be(format, 4);
    Append(out, Be(length < 0 ? (body.size() + 3) / 4 * 4 : static_cast<std::size_t>(length), 4));
    Append(out, body);
    out.resize(out.size() + (4 - body.size() % 4) % 4, 0);
    return out;
}

inline WireBytes SflowAddress(const std::string& text) {
    const WireBytes bytes = Address(text);
    WireBytes out = Be(bytes.size() == 4 ? 1 : 2, 4);
    Append(out, bytes);
    return out;
}

// ---- sampled packets ----

// An IPv4 packet of `protocol` with a transport header carrying the ports.
inline WireBytes Ipv4Packet(const std::string& src, const std::string& dst, std::uint8_t protocol,
                            std::uint16_t srcPort, std::uint16_t dstPort,
                            std::uint16_t fragment = 0) {
    WireBytes ip = {0x45, 0, 0, 48, 0, 1};
    Append(ip, Be(fragment, 2));
    Append(ip, {64, protocol, 0, 0});
    Append(ip, Address(src));
    Append(ip, Address(dst));
    Append(ip, Be(srcPort, 2));
    Append(ip, Be(dstPort, 2));
    Append(ip, WireBytes(4, 0));
    return ip;
}

// An IPv6 packet; `extensions` are (next header, bytes) pairs put between the
// fixed header and the transport header of `protocol`.
inline WireBytes
Ipv6Packet(const std::string& src, const std::string& dst, std::uint8_t protocol,
           std::uint16_t srcPort, std::uint16_t dstPort,
           const std::vector<std::pair<std::uint8_t, WireBytes>>& extensions = {}) {
    WireBytes ip = {0x60, 0, 0, 0, 0, 40};
    ip.push_back(extensions.empty() ? protocol : extensions.front().first);
    ip.push_back(64);
    Append(ip, Address(src));
    Append(ip, Address(dst));
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        WireBytes ext = extensions[i].second;
        ext[0] = i + 1 < extensions.size() ? extensions[i + 1].first : protocol;
        Append(ip, ext);
    }
    Append(ip, Be(srcPort, 2));
    Append(ip, Be(dstPort, 2));
    Append(ip, WireBytes(4, 0));
    return ip;
}

// An Ethernet frame around `payload` of `etherType`, with 802.1Q tags.
inline WireBytes EthernetFrame(std::uint16_t etherType, const WireBytes& payload,
                               int vlanTags = 0) {
    WireBytes frame = {0x02, 0, 0, 0, 0, 2, 0x02, 0, 0, 0, 0, 1};
    for (int i = 0; i < vlanTags; ++i) {
        Append(frame, Be(0x8100, 2));
        Append(frame, Be(100 + i, 2));
    }
    Append(frame, Be(etherType, 2));
    Append(frame, payload);
    return frame;
}

// ---- flow records ----

// sampled_header; `headerLength` -1 states the header's own length.
inline WireBytes SflowRawHeader(std::uint32_t protocol, std::uint32_t frameLength,
                                const WireBytes& header, long headerLength = -1) {
    WireBytes body = Be(protocol, 4);
    Append(body, Be(frameLength, 4));
    Append(body, Be(4, 4)); // stripped: the frame check sequence
    Append(body, Be(headerLength < 0 ? header.size() : static_cast<std::size_t>(headerLength), 4));
    Append(body, header);
    return SflowItem(1, body);
}

// sampled_ipv4 or sampled_ipv6, by the addresses' family.
inline WireBytes SflowSampledIp(const std::string& src, const std::string& dst,
                                std::uint32_t length, std::uint32_t protocol, std::uint32_t srcPort,
                                std::uint32_t dstPort) {
    const bool v6 = src.find(':') != std::string::npos;
    WireBytes body = Be(length, 4);
    Append(body, Be(protocol, 4));
    Append(body, Address(src));
    Append(body, Address(dst));
    Append(body, Be(srcPort, 4));
    Append(body, Be(dstPort, 4));
    Append(body, Be(0x18, 4)); // tcp_flags
    Append(body, Be(0, 4));    // tos or priority
    return SflowItem(v6 ? 4 : 3, body);
}

inline WireBytes SflowExtendedSwitch() {
    WireBytes body;
    for (std::uint32_t v : {10u, 0u, 20u, 0u})
        Append(body, Be(v, 4));
    return SflowItem(1001, body);
}

inline WireBytes SflowExtendedRouter(const std::string& nextHop) {
    WireBytes body = SflowAddress(nextHop);
    Append(body, Be(24, 4));
    Append(body, Be(16, 4));
    return SflowItem(1002, body);
}

inline WireBytes SflowExtendedGateway(const std::string& nextHop) {
    WireBytes body = SflowAddress(nextHop);
    for (std::uint32_t v : {65000u, 65001u, 65002u})
        Append(body, Be(v, 4));
    Append(body, Be(1, 4)); // one AS path segment
    Append(body, Be(2, 4)); // AS_SEQUENCE
    Append(body, Be(2, 4));
    Append(body, Be(65002, 4));
    Append(body, Be(65003, 4));
    Append(body, Be(1, 4)); // one community
    Append(body, Be(0xFDE80001, 4));
    Append(body, Be(100, 4)); // localpref
    return SflowItem(1003, body);
}

// ---- counter records ----

// if_counters: ifIndex, in and out octets; the rest small and distinct.
inline WireBytes SflowInterfaceCounters(std::uint32_t ifIndex, std::uint64_t inOctets,
                                        std::uint64_t outOctets) {
    WireBytes body = Be(ifIndex, 4);
    Append(body, Be(6, 4));             // ifType: ethernetCsmacd
    Append(body, Be(1'000'000'000, 8)); // ifSpeed
    Append(body, Be(1, 4));             // ifDirection
    Append(body, Be(3, 4));             // ifStatus: admin and oper up
    Append(body, Be(inOctets, 8));
    for (std::uint32_t v = 1; v <= 6; ++v)
        Append(body, Be(v, 4));
    Append(body, Be(outOctets, 8));
    for (std::uint32_t v = 11; v <= 15; ++v)
        Append(body, Be(v, 4));
    Append(body, Be(0, 4)); // ifPromiscuousMode
    return SflowItem(1, body);
}

inline WireBytes SflowEthernetCounters() {
    WireBytes body;
    for (std::uint32_t v = 1; v <= 13; ++v)
        Append(body, Be(v, 4));
    return SflowItem(2, body);
}

// ---- samples and the datagram ----

struct SflowSamplePlan {
    bool counters = false;
    bool expanded = false;
    std::uint32_t sequence = 1;
    std::uint32_t sourceType = 0;
    std::uint32_t sourceIndex = 3;
    std::uint32_t rate = 256;
    std::uint32_t pool = 256;
    std::uint32_t drops = 0;
    std::uint32_t input = 3;
    std::uint32_t output = 4;
    std::vector<WireBytes> records;
    long recordCount = -1; // -1: the records written
    long length = -1;      // -1: the body's own length

    WireBytes Build() const {
        WireBytes body = Be(sequence, 4);
        if (expanded) {
            Append(body, Be(sourceType, 4));
            Append(body, Be(sourceIndex, 4));
        } else {
            Append(body, Be(std::uint64_t{sourceType} << 24 | sourceIndex, 4));
        }
        if (!counters) {
            Append(body, Be(rate, 4));
            Append(body, Be(pool, 4));
            Append(body, Be(drops, 4));
            for (std::uint32_t port : {input, output}) {
                if (expanded)
                    Append(body, Be(0, 4));
                Append(body, Be(port, 4));
            }
        }
        Append(body,
               Be(recordCount < 0 ? records.size() : static_cast<std::size_t>(recordCount), 4));
        for (const WireBytes& r : records)
            Append(body, r);
        const std::uint32_t format = (counters ? 2 : 1) + (expanded ? 2 : 0);
        return SflowItem(format, body, length);
    }
};

struct SflowDatagramPlan {
    std::string agent = "192.0.2.10";
    std::uint32_t subAgent = 0;
    std::uint32_t sequence = 1;
    std::uint32_t uptimeMs = 60'000;
    std::vector<WireBytes> samples;
    long sampleCount = -1; // -1: the samples written

    WireBytes Build() const {
        WireBytes out = Be(5, 4);
        Append(out, SflowAddress(agent));
        Append(out, Be(subAgent, 4));
        Append(out, Be(sequence, 4));
        Append(out, Be(uptimeMs, 4));
        Append(out,
               Be(sampleCount < 0 ? samples.size() : static_cast<std::size_t>(sampleCount), 4));
        for (const WireBytes& s : samples)
            Append(out, s);
        return out;
    }
};

// A flow sample of one UDP packet in an Ethernet frame, the commonest form.
inline WireBytes SflowUdpSample(std::uint32_t sequence, const std::string& src,
                                const std::string& dst, std::uint16_t srcPort,
                                std::uint16_t dstPort, std::uint32_t frameLength = 1000,
                                std::uint32_t rate = 256) {
    SflowSamplePlan s;
    s.sequence = sequence;
    s.rate = rate;
    s.pool = sequence * rate;
    s.records = {SflowRawHeader(1, frameLength,
                                EthernetFrame(0x0800, Ipv4Packet(src, dst, 17, srcPort, dstPort)))};
    return s.Build();
}
