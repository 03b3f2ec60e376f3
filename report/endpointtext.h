// An exporter's address and port as the windows show them: "a.b.c.d:port",
// and "[v6]:port" for IPv6 (RFC 5952 §6), whose colons would otherwise run
// into the port's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline std::string EndpointText(std::string_view address, std::uint16_t port) {
    const bool ipv6 = address.find(':') != std::string_view::npos;
    std::string text;
    text.reserve(address.size() + 8);
    if (ipv6)
        text += '[';
    text += address;
    if (ipv6)
        text += ']';
    text += ':';
    text += std::to_string(port);
    return text;
}
