// The hex and ASCII dump of a datagram, 16 bytes a row:
// "0000  45 00 ... 0f  E.......\n" (offset, hex, ASCII with '.' for bytes
// outside printable ASCII), and where each byte's hex sits in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

inline constexpr std::size_t kDumpRowBytes = 16;

std::string HexDumpText(std::span<const std::uint8_t> bytes);
// Character position of byte `offset`'s first hex digit in that text.
std::size_t HexDumpPosition(std::size_t offset);
// The byte at character `position` of that text (hex or ASCII part).
std::optional<std::size_t> HexDumpByteAt(std::size_t position, std::size_t size);

// The bytes as a C array ("const unsigned char bytes[3] = {0x0a, 0x1b, 0x2c};")
// and as a hex string ("0a1b2c").
std::string CArrayText(std::span<const std::uint8_t> bytes);
