// Finds the UDP datagram in one captured packet: the link layer (Ethernet
// with 802.1Q/802.1ad tags, Linux cooked v1 and v2, raw IP, BSD loopback),
// then IPv4 or IPv6, fragments handed to a FragmentReassembly.
#pragma once

#include "capture/captureddatagram.h"
#include "capture/fragmentreassembly.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The link types read, as libpcap's LINKTYPE_ values in a file.
enum class LinkType {
    Ethernet,
    LinuxCooked,
    LinuxCooked2,
    RawIp,
    RawIpv4,
    RawIpv6,
    BsdLoopback,        // the address family in the capturing host's byte order
    BsdLoopbackNetwork, // the same in network byte order (OpenBSD's DLT_LOOP)
};

// The link type of a libpcap data link number, or nothing when not read.
std::optional<LinkType> LinkTypeOf(int dataLink);

enum class PacketResult {
    Datagram, // a whole UDP datagram is in `out`
    Fragment, // a fragment taken into the reassembly; no datagram yet
    NotUdp,   // another protocol (cut short or not), or not IP at all
    Cut,      // UDP, or of a protocol not seen, and shorter than its headers say
              // (cut by the capture's snap length)
};

class PacketDecoder {
public:
    explicit PacketDecoder(LinkType link) : link_(link) {}

    // `out.payload` points into `packet` or into the reassembly; valid until
    // the next call.
    PacketResult Decode(std::span<const std::uint8_t> packet, std::int64_t timeNs,
                        CapturedDatagram& out);

    FragmentReassembly& Fragments() { return fragments_; }

private:
    PacketResult DecodeIp(std::span<const std::uint8_t> ip, std::int64_t timeNs,
                          CapturedDatagram& out);
    PacketResult DecodeIpv4(std::span<const std::uint8_t> ip, std::int64_t timeNs,
                            CapturedDatagram& out);
    PacketResult DecodeIpv6(std::span<const std::uint8_t> ip, std::int64_t timeNs,
                            CapturedDatagram& out);
    static PacketResult DecodeUdp(std::span<const std::uint8_t> udp, CapturedDatagram& out);

    LinkType link_;
    FragmentReassembly fragments_;
};
