/*
 * Lays bytes out as a fixed-width hex and ASCII dump and maps between byte offsets and character
 * positions in that text. The mapping works because every row but the last is exactly kRowChars
 * characters long, and only the last row is ever shortened. It also writes bytes as a C array
 * initialiser.
 */
#include "main/hexdump.h"

namespace {

// "0000  " + 16 * "hh " + " " + 16 ASCII + '\n'
constexpr std::size_t kOffsetChars = 6;
// 6 + 16 * 3 + 1 = 55: the ASCII part starts after the hex bytes and one more space; kRowChars is
// then 55 + 16 + 1 = 72, counting the line break.
constexpr std::size_t kAsciiStart = kOffsetChars + kDumpRowBytes * 3 + 1;
constexpr std::size_t kRowChars = kAsciiStart + kDumpRowBytes + 1;
constexpr char kHex[] = "0123456789abcdef";

} // namespace

std::string HexDumpText(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::size_t row = 0; row < bytes.size(); row += kDumpRowBytes) {
        std::string line(kRowChars - 1, ' ');
        // Four hex digits of the row's offset, most significant first: row 0x1a0 gives "01a0".
        for (int i = 3; i >= 0; --i)
            line[std::size_t(3 - i)] = kHex[(row >> (4 * i)) & 0xf];
        for (std::size_t k = 0; k < kDumpRowBytes && row + k < bytes.size(); ++k) {
            const std::uint8_t b = bytes[row + k];
            line[kOffsetChars + 3 * k] = kHex[b >> 4];
            line[kOffsetChars + 3 * k + 1] = kHex[b & 0xf];
            line[kAsciiStart + k] = b >= 0x20 && b < 0x7f ? char(b) : '.';
        }
        // No blanks at the end of a short last row.
        if (row + kDumpRowBytes > bytes.size())
            line.resize(kAsciiStart + (bytes.size() - row));
        // A short last row, say of 3 bytes, has just been cut to 55 + 3 characters; its hex part
        // keeps its blanks so the ASCII part stays in line, and no earlier row changes length.
        out += line;
        out += '\n';
    }
    return out;
}

std::size_t HexDumpPosition(std::size_t offset) {
    // Offset 17 gives 72 * 1 + 6 + 3 * 1 = 81.
    return (offset / kDumpRowBytes) * kRowChars + kOffsetChars + 3 * (offset % kDumpRowBytes);
}

std::optional<std::size_t> HexDumpByteAt(std::size_t position, std::size_t size) {
    const std::size_t row = position / kRowChars;
    const std::size_t column = position % kRowChars;
    std::size_t k;
    // Hex columns 6 to 53 cover each byte's two digits and the space after them, so position 80
    // (row 1, column 8) gives byte 16; column 54, between the two parts, matches no byte.
    if (column >= kOffsetChars && column < kAsciiStart - 1)
        k = (column - kOffsetChars) / 3;
    else if (column >= kAsciiStart && column < kAsciiStart + kDumpRowBytes)
        k = column - kAsciiStart;
    else
        return std::nullopt;
    const std::size_t offset = row * kDumpRowBytes + k;
    return offset < size ? std::optional(offset) : std::nullopt;
}

std::string CArrayText(std::span<const std::uint8_t> bytes) {
    std::string out = "const unsigned char bytes[" + std::to_string(bytes.size()) + "] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Twelve bytes per line, with each line after the first indented four spaces.
        out += i == 0 ? "" : i % 12 == 0 ? ",\n    " : ", ";
        out += "0x";
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xf];
    }
    out += "};\n";
    return out;
}
