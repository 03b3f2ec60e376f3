/*
 * Decodes one captured packet into a UDP datagram. Decode strips the link-layer header chosen by
 * the link type, plus any VLAN tags. DecodeIpv4 or DecodeIpv6 then check the IP header and reach
 * the UDP header, walking IPv6 extension headers where present. Fragments go to the decoder's
 * FragmentReassembly, and a completing fragment hands the reassembled payload to DecodeUdp instead
 * of the packet's own bytes. Each step returns a PacketResult, so a short packet is told apart
 * from one of another protocol. Addresses are written into out.ends before the UDP header is
 * checked; ports and payload are written only once it passes.
 */
#include "capture/packetdecode.h"

#include <algorithm>
#include <cstring>

namespace {

// These are the EtherType values found after the link header or VLAN tags, and the IP protocol
// number for UDP.
constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86dd;
constexpr std::uint8_t kUdp = 17;
// IPv6 extension headers walked over to reach UDP (RFC 8200 section 4).
constexpr std::uint8_t kHopByHop = 0, kRouting = 43, kFragment = 44, kDestinationOptions = 60;
// Most VLAN tags and extension headers looked through in one packet.
constexpr int kMaxNesting = 8;

std::uint16_t Big16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

std::uint32_t Big32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           at[3];
}

// These are the tag EtherTypes looked through. Each tag is 4 bytes, and its last two bytes hold
// the next EtherType.
bool IsVlanTag(std::uint16_t etherType) {
    return etherType == 0x8100 || etherType == 0x88a8 || etherType == 0x9100;
}

// BSD's AF_INET6 differs between systems; AF_INET is 2 on all of them.
bool IsBsdIpv6Family(std::uint32_t family) {
    return family == 24 || family == 28 || family == 30;
}

} // namespace

// Maps libpcap link numbers to the layouts decoded here; any other number yields nullopt.
std::optional<LinkType> LinkTypeOf(int dataLink) {
    switch (dataLink) {
    case 0:
        return LinkType::BsdLoopback; // DLT_NULL
    case 1:
        return LinkType::Ethernet; // DLT_EN10MB
    case 12:
    case 14:
    case 101:
        return LinkType::RawIp; // DLT_RAW on the various systems
    case 108:
        return LinkType::BsdLoopbackNetwork; // DLT_LOOP
    case 113:
        return LinkType::LinuxCooked; // DLT_LINUX_SLL
    case 228:
        return LinkType::RawIpv4; // DLT_IPV4
    case 229:
        return LinkType::RawIpv6; // DLT_IPV6
    case 276:
        return LinkType::LinuxCooked2; // DLT_LINUX_SLL2
    default:
        return std::nullopt;
    }
}

PacketResult PacketDecoder::Decode(std::span<const std::uint8_t> packet, std::int64_t timeNs,
                                   CapturedDatagram& out) {
    // Set first, so fragment and non-UDP results also leave the packet's time in out.
    out.arrivalNs = timeNs;
    std::uint16_t etherType = 0;
    switch (link_) {
    case LinkType::RawIp:
        return DecodeIp(packet, timeNs, out);
    case LinkType::RawIpv4:
        return DecodeIpv4(packet, timeNs, out);
    case LinkType::RawIpv6:
        return DecodeIpv6(packet, timeNs, out);
    case LinkType::BsdLoopback:
    case LinkType::BsdLoopbackNetwork: {
        if (packet.size() < 4)
            return PacketResult::Cut;
        // DLT_LOOP's family is big-endian. For DLT_NULL this value is replaced by the host-order
        // read below.
        std::uint32_t family = Big32(packet.data());
        if (link_ == LinkType::BsdLoopback) {
            std::uint32_t host;
            std::memcpy(&host, packet.data(), 4);
            // Written in the capturing host's order, which may not be ours.
            family = (host == 2 || IsBsdIpv6Family(host)) ? host : __builtin_bswap32(host);
        }
        if (family == 2)
            return DecodeIpv4(packet.subspan(4), timeNs, out);
        if (IsBsdIpv6Family(family))
            return DecodeIpv6(packet.subspan(4), timeNs, out);
        return PacketResult::NotUdp;
    }
    case LinkType::LinuxCooked:
        // Linux cooked v1 is 16 bytes with the protocol in its last two bytes. v2 is 20 bytes with
        // the protocol in its first two.
        if (packet.size() < 16)
            return PacketResult::Cut;
        etherType = Big16(packet.data() + 14);
        packet = packet.subspan(16);
        break;
    case LinkType::LinuxCooked2:
        if (packet.size() < 20)
            return PacketResult::Cut;
        etherType = Big16(packet.data());
        packet = packet.subspan(20);
        break;
    case LinkType::Ethernet:
        if (packet.size() < 14)
            return PacketResult::Cut;
        etherType = Big16(packet.data() + 12);
        packet = packet.subspan(14);
        break;
    }
    // A run of more than kMaxNesting tags is taken as not UDP rather than read further.
    for (int tags = 0; IsVlanTag(etherType); ++tags) {
        if (tags == kMaxNesting)
            return PacketResult::NotUdp;
        if (packet.size() < 4)
            return PacketResult::Cut;
        etherType = Big16(packet.data() + 2);
        packet = packet.subspan(4);
    }
    if (etherType == kEtherIpv4)
        return DecodeIpv4(packet, timeNs, out);
    if (etherType == kEtherIpv6)
        return DecodeIpv6(packet, timeNs, out);
    return PacketResult::NotUdp;
}

PacketResult PacketDecoder::DecodeIp(std::span<const std::uint8_t> ip, std::int64_t timeNs,
                                     CapturedDatagram& out) {
    if (ip.empty())
        return PacketResult::Cut;
    // Raw IP has no link header, so the version nibble chooses between the two decoders.
    switch (ip[0] >> 4) {
    case 4:
        return DecodeIpv4(ip, timeNs, out);
    case 6:
        return DecodeIpv6(ip, timeNs, out);
    default:
        return PacketResult::NotUdp;
    }
}

PacketResult PacketDecoder::DecodeIpv4(std::span<const std::uint8_t> ip, std::int64_t timeNs,
                                       CapturedDatagram& out) {
    // A packet cut by the snap length is another protocol's, not cut short,
    // once its protocol byte says so.
    if (ip.size() < 20)
        return ip.size() > 9 && ip[0] >> 4 == 4 && ip[9] != kUdp ? PacketResult::NotUdp
                                                                 : PacketResult::Cut;
    // IHL counts 32-bit words, so a first byte of 0x45 gives 20 header bytes.
    const std::size_t headerBytes = std::size_t(ip[0] & 0x0f) * 4;
    const std::size_t totalBytes = Big16(ip.data() + 2);
    if (ip[0] >> 4 != 4 || headerBytes < 20 || totalBytes < headerBytes || ip[9] != kUdp)
        return PacketResult::NotUdp;
    // Fewer captured bytes than totalBytes means the snap length cut the packet. Bytes beyond
    // totalBytes are left out of the payload.
    if (ip.size() < totalBytes)
        return PacketResult::Cut;
    out.ends = {};
    std::memcpy(out.ends.source.data(), ip.data() + 12, 4);
    std::memcpy(out.ends.destination.data(), ip.data() + 16, 4);
    // Ethernet pads short frames: the IP length says where the packet ends.
    const std::span<const std::uint8_t> payload = ip.subspan(headerBytes, totalBytes - headerBytes);
    const std::uint16_t flagsAndOffset = Big16(ip.data() + 6);
    const bool more = (flagsAndOffset & 0x2000) != 0;
    // The offset field counts 8-byte units: 185 means byte 1480 of the payload.
    const std::size_t offset = std::size_t(flagsAndOffset & 0x1fff) * 8;
    // With neither More Fragments nor an offset, the packet is unfragmented and is decoded
    // directly without touching the reassembly.
    if (!more && offset == 0)
        return DecodeUdp(payload, out);
    FragmentKey key;
    key.source = out.ends.source;
    key.destination = out.ends.destination;
    // Source, destination, the 16-bit identification and the protocol together name the datagram a
    // fragment belongs to.
    key.identification = Big16(ip.data() + 4);
    key.protocol = kUdp;
    if (!fragments_.Add(key, offset, more, payload, timeNs))
        return PacketResult::Fragment;
    return DecodeUdp(fragments_.Completed(), out);
}

PacketResult PacketDecoder::DecodeIpv6(std::span<const std::uint8_t> ip, std::int64_t timeNs,
                                       CapturedDatagram& out) {
    if (ip.size() < 40)
        return PacketResult::Cut;
    if (ip[0] >> 4 != 6)
        return PacketResult::NotUdp;
    // The payload length excludes the 40-byte fixed header.
    const std::size_t payloadBytes = Big16(ip.data() + 4);
    // Cut by the snap length: the headers kept may still show another protocol.
    const bool cut = ip.size() < 40 + payloadBytes;
    out.ends = {};
    out.ends.ipv6 = true;
    std::memcpy(out.ends.source.data(), ip.data() + 8, 16);
    std::memcpy(out.ends.destination.data(), ip.data() + 24, 16);
    std::uint8_t next = ip[6];
    // Clamped to what was captured, so a cut packet can still be walked through its next-header
    // chain. Cut is reported only once UDP is reached, so another protocol still shows as NotUdp.
    std::span<const std::uint8_t> rest = ip.subspan(40, std::min(payloadBytes, ip.size() - 40));
    for (int headers = 0; next != kUdp; ++headers) {
        if (headers == kMaxNesting)
            return PacketResult::NotUdp;
        if (next == kFragment) {
            if (rest.size() < 8)
                return PacketResult::Cut;
            FragmentKey key;
            key.ipv6 = true;
            key.source = out.ends.source;
            key.destination = out.ends.destination;
            // The fragment header holds the next header, a reserved byte, the 13-bit offset with
            // the M flag in its lowest bit, then a 32-bit identification.
            key.identification = Big32(rest.data() + 4);
            key.protocol = rest[0];
            const std::uint16_t offsetAndFlag = Big16(rest.data() + 2);
            const bool more = (offsetAndFlag & 1) != 0;
            // The offset already sits in the top 13 bits in 8-byte units, so shifting by 3 and
            // multiplying by 8 just clears the low bits. For example, 0x05c9 gives offset 1480
            // with more set.
            const std::size_t offset = std::size_t(offsetAndFlag >> 3) * 8;
            if (key.protocol != kUdp)
                return PacketResult::NotUdp;
            // A cut fragment can't be reassembled, so it is reported as Cut rather than added with
            // missing bytes.
            if (cut)
                return PacketResult::Cut;
            // An atomic fragment (offset 0, no more fragments) is already a whole datagram.
            if (!more && offset == 0)
                return DecodeUdp(rest.subspan(8), out);
            if (!fragments_.Add(key, offset, more, rest.subspan(8), timeNs))
                return PacketResult::Fragment;
            return DecodeUdp(fragments_.Completed(), out);
        }
        if (next != kHopByHop && next != kRouting && next != kDestinationOptions)
            return PacketResult::NotUdp;
        if (rest.size() < 8)
            return PacketResult::Cut;
        // Hop-by-hop, routing and destination options headers all give their length in 8-byte
        // units beyond the first 8. A length byte of 1 means 16 bytes.
        const std::size_t length = (std::size_t(rest[1]) + 1) * 8;
        if (rest.size() < length)
            return PacketResult::Cut;
        next = rest[0];
        rest = rest.subspan(length);
    }
    if (cut)
        return PacketResult::Cut;
    return DecodeUdp(rest, out);
}

PacketResult PacketDecoder::DecodeUdp(std::span<const std::uint8_t> udp, CapturedDatagram& out) {
    if (udp.size() < 8)
        return PacketResult::Cut;
    // The UDP length counts its own 8-byte header. When the IP layer gives more bytes than this,
    // only the first length bytes are taken as the datagram.
    const std::size_t length = Big16(udp.data() + 4);
    // A length of 0 is a jumbogram's (RFC 2675): the IP layer's length counts.
    const std::size_t end = length == 0 ? udp.size() : length;
    // A nonzero length below 8 can't hold the header, so the packet is taken as not UDP.
    if (end < 8)
        return PacketResult::NotUdp;
    if (udp.size() < end)
        return PacketResult::Cut;
    out.ends.sourcePort = Big16(udp.data());
    out.ends.destinationPort = Big16(udp.data() + 2);
    out.payload = udp.subspan(8, end - 8);
    return PacketResult::Datagram;
}
