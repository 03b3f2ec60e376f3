// An exporter's address and port as the windows show them: "a.b.c.d:port",
// and "[v6]:port" for IPv6 (RFC 5952 §6), whose colons would otherwise run
// into the port's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The same into `text`, whose room is reused (the listener's hot path).
inline void AssignEndpointText(std::string& text, std::string_view address, std::uint16_t port) {
    const bool ipv6 = address.find(':') != std::string_view::npos;
    text.clear();
    if (ipv6)
        text += '[';
    text += address;
    if (ipv6)
        text += ']';
    text += ':';
    text += std::to_string(port);
}

inline std::string EndpointText(std::string_view address, std::uint16_t port) {
    std::string text;
    text.reserve(address.size() + 8);
    AssignEndpointText(text, address, port);
    return text;
}
