#include "report/ipv4text.h"

#include <charconv>
#include <cstring>

void AppendIPv4(std::string& out, std::uint32_t wireOrderAddress) {
    unsigned char bytes[4];
    std::memcpy(bytes, &wireOrderAddress, sizeof bytes);
    char text[16];
    char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            *p++ = '.';
        p = std::to_chars(p, text + sizeof text, bytes[i]).ptr;
    }
    out.append(text, p);
}

std::string IPv4ToStr(std::uint32_t wireOrderAddress) {
    std::string out;
    AppendIPv4(out, wireOrderAddress);
    return out;
}
