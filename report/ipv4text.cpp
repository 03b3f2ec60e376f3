#include "report/ipv4text.h"

#include <array>
#include <cstring>

namespace {

// Decimal text of one octet followed by a dot, padded to four bytes so that
// every octet is one fixed-size copy; `length` counts the digits and the dot.
struct OctetText {
    char chars[4];
    unsigned char length;
};

constexpr std::array<OctetText, 256> MakeOctetTexts() {
    std::array<OctetText, 256> table{};
    for (int value = 0; value < 256; ++value) {
        OctetText& t = table[static_cast<std::size_t>(value)];
        int n = 0;
        if (value >= 100)
            t.chars[n++] = static_cast<char>('0' + value / 100);
        if (value >= 10)
            t.chars[n++] = static_cast<char>('0' + value / 10 % 10);
        t.chars[n++] = static_cast<char>('0' + value % 10);
        t.chars[n++] = '.';
        t.length = static_cast<unsigned char>(n);
    }
    return table;
}

constexpr std::array<OctetText, 256> kOctetTexts = MakeOctetTexts();

} // namespace

char* WriteIPv4(char* out, std::uint32_t wireOrderAddress) {
    unsigned char bytes[4];
    std::memcpy(bytes, &wireOrderAddress, sizeof bytes);
    // Four copies of four bytes each; the last octet's dot is left behind the
    // returned end.
    std::size_t length = 0;
    for (const unsigned char byte : bytes) {
        const OctetText& octet = kOctetTexts[byte];
        std::memcpy(out + length, octet.chars, sizeof octet.chars);
        length += octet.length;
    }
    return out + length - 1;
}

void AppendIPv4(std::string& out, std::uint32_t wireOrderAddress) {
    char text[16];
    out.append(text, WriteIPv4(text, wireOrderAddress));
}

std::string IPv4ToStr(std::uint32_t wireOrderAddress) {
    std::string out;
    AppendIPv4(out, wireOrderAddress);
    return out;
}
