// NetFlow v9 and IPFIX messages: the header and the walk over the sets
// (v9: flowsets) that follow it. Nothing here reads past the bytes given.
#pragma once

#include "netflow/decodedmessage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace netflow {

inline constexpr std::size_t kV9HeaderSize = 20;
inline constexpr std::size_t kIpfixHeaderSize = 16;
inline constexpr std::size_t kSetHeaderSize = 4;
// A message is at most this long: IPFIX says so in its 16-bit length, and
// no UDP datagram is longer.
inline constexpr std::size_t kMaxMessageSize = 65535;

struct ExportMessage {
    std::uint16_t version = 0;       // 9 or 10 (IPFIX)
    std::uint32_t domain = 0;        // v9 source ID, IPFIX observation domain ID
    std::uint32_t sysUptimeMs = 0;   // v9 only: the exporter's uptime at export
    std::uint32_t exportSeconds = 0; // the exporter's clock at export, UNIX seconds
    // The sets, up to the end of the message or of the datagram if earlier.
    std::span<const std::uint8_t> sets;
};

// The message in `datagram`, if it is a v9 or IPFIX one with a whole header
// (an IPFIX length below its header's size is not).
std::optional<ExportMessage> DecodeExportMessage(std::span<const std::uint8_t> datagram);

struct ExportSet {
    std::uint16_t id = 0;
    std::span<const std::uint8_t> body; // after the set header
    bool cut = false;                   // the set claimed more bytes than the message holds
};

// Takes the next set off the front of `sets`. Returns nothing at the end and
// for a set header that is cut or claims fewer than its own 4 bytes; then,
// and after a cut set, `sets` is left empty, since the next set's start is
// unknown.
std::optional<ExportSet> NextSet(std::span<const std::uint8_t>& sets);

} // namespace netflow
