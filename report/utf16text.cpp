#include "report/utf16text.h"

#include <cstring>

namespace {

bool IsContinuationByte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// UTF-16 units of the character that starts with `lead`: a pair beyond the BMP.
unsigned UnitsOf(unsigned char lead) {
    return lead >= 0xF0 ? 2 : 1;
}

} // namespace

std::uint64_t Utf16Length(std::string_view utf8) {
    // Log lines are mostly ASCII: eight bytes at a time while no byte has its
    // top bit set, one unit each.
    std::uint64_t units = 0;
    std::size_t at = 0;
    for (; at + 8 <= utf8.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, utf8.data() + at, 8);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
        units += 8;
    }
    for (; at < utf8.size(); ++at) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        if (!IsContinuationByte(byte))
            units += UnitsOf(byte);
    }
    return units;
}

std::size_t Utf8PrefixBytes(std::string_view utf8, std::uint64_t units) {
    std::size_t bytes = 0;
    while (bytes < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[bytes]);
        if (UnitsOf(lead) > units)
            break;
        units -= UnitsOf(lead);
        ++bytes;
        while (bytes < utf8.size() && IsContinuationByte(static_cast<unsigned char>(utf8[bytes])))
            ++bytes;
    }
    return bytes;
}
