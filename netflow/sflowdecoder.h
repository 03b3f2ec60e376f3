// The sFlow v5 half of the one decoder: reads a datagram that LooksLikeSflow
// into an SflowDatagram, never a byte outside it. Unknown and enterprise
// formats are skipped by their length and counted; a length that runs past
// its container, or counts that disagree with what is held, are faults.
#pragma once

#include "netflow/decodedmessage.h"

#include <span>
#include <vector>

namespace netflow {

// Fills `out` from `datagram` and appends the faults found to `faults`.
void DecodeSflow(std::span<const std::uint8_t> datagram, SflowDatagram& out,
                 std::vector<Fault>& faults);

// Reads a sampled packet header of `protocol` (Ethernet, 802.1Q, IPv4, IPv6
// with extension headers, TCP, UDP) into `packet`'s addresses and ports;
// false when no IP header is found whole.
bool ReadSampledHeader(std::uint32_t protocol, std::span<const std::uint8_t> header,
                       SflowPacket& packet);

} // namespace netflow
