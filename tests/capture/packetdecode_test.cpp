// What the packet decoder makes of packets cut by a capture's snap length: a
// packet whose protocol is known from the bytes kept is "not UDP" when it is
// another protocol, and only a UDP packet (or one whose protocol was cut off)
// is "cut short".
#include "capture/packetdecode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kTcp = 6, kUdp = 17, kHopByHop = 0, kFragment = 44;

// A UDP body is a UDP header that the rest of the packet fills.
Bytes Ipv4(std::uint8_t protocol, std::size_t bodyBytes) {
    const std::size_t total = 20 + bodyBytes;
    Bytes packet(total);
    packet[0] = 0x45;
    packet[2] = std::uint8_t(total >> 8);
    packet[3] = std::uint8_t(total);
    packet[9] = protocol;
    if (protocol == kUdp) { // from port 5000 to 2055
        const std::uint8_t udp[] = {
            0x13, 0x88, 0x08, 0x07, std::uint8_t(bodyBytes >> 8), std::uint8_t(bodyBytes)};
        std::copy(std::begin(udp), std::end(udp), packet.begin() + 20);
    }
    return packet;
}

// `headers` are the next-header values of the extension headers (8 bytes
// each, the last naming `protocol`) between the fixed header and the rest.
Bytes Ipv6(std::vector<std::uint8_t> headers, std::uint8_t protocol, std::size_t restBytes) {
    headers.push_back(protocol);
    const std::size_t payload = (headers.size() - 1) * 8 + restBytes;
    Bytes packet = {0x60,       0, 0, 0, std::uint8_t(payload >> 8), std::uint8_t(payload),
                    headers[0], 64};
    packet.resize(40, 0x20);
    for (std::size_t i = 1; i < headers.size(); ++i) {
        // Hop-by-hop with a length of 0; a fragment header at offset 8, more.
        const Bytes extension = {
            headers[i], 0, 0, std::uint8_t(headers[i - 1] == kFragment ? 9 : 0), 0, 0, 0, 7};
        packet.insert(packet.end(), extension.begin(), extension.end());
    }
    packet.resize(40 + payload);
    return packet;
}

Bytes Cut(Bytes packet, std::size_t keep) {
    packet.resize(keep);
    return packet;
}

TEST(PacketDecode, ACutPacketIsNotUdpWhenItsProtocolSaysSo) {
    const struct {
        const char* name;
        Bytes packet;
        PacketResult result;
    } cases[] = {
        {"IPv4 UDP", Ipv4(kUdp, 60), PacketResult::Datagram},
        {"IPv4 UDP, cut", Cut(Ipv4(kUdp, 60), 40), PacketResult::Cut},
        {"IPv4 TCP, cut", Cut(Ipv4(kTcp, 60), 40), PacketResult::NotUdp},
        {"IPv4 TCP, cut inside its header", Cut(Ipv4(kTcp, 60), 12), PacketResult::NotUdp},
        {"IPv4, cut before its protocol", Cut(Ipv4(kTcp, 60), 9), PacketResult::Cut},
        {"IPv6 UDP, cut", Cut(Ipv6({}, kUdp, 60), 60), PacketResult::Cut},
        {"IPv6 TCP, cut", Cut(Ipv6({}, kTcp, 60), 60), PacketResult::NotUdp},
        {"IPv6 TCP after hop-by-hop, cut", Cut(Ipv6({kHopByHop}, kTcp, 60), 60),
         PacketResult::NotUdp},
        {"IPv6 hop-by-hop, cut inside it", Cut(Ipv6({kHopByHop}, kTcp, 60), 44), PacketResult::Cut},
        {"IPv6 fragment of TCP, cut", Cut(Ipv6({kFragment}, kTcp, 60), 60), PacketResult::NotUdp},
        {"IPv6 fragment of UDP, cut", Cut(Ipv6({kFragment}, kUdp, 60), 60), PacketResult::Cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketDecoder decoder(LinkType::RawIp);
        CapturedDatagram datagram;
        EXPECT_EQ(decoder.Decode(c.packet, 0, datagram), c.result);
        decoder.Fragments().Finish();
        EXPECT_EQ(decoder.Fragments().Incomplete(), 0u); // nothing cut was taken in
    }
}

} // namespace
