/*
 * Turns endpoints to and from "host:port" text. Text formats through the report's EndpointText,
 * and ParseEndpoint validates a typed address, writing `into` only once every check has passed, so
 * a rejected text leaves it as it was.
 */
#include "collector/endpointtext.h"

#include "report/endpointtext.h"

#include <charconv>

std::string Endpoint::Text() const {
    return EndpointText(host, port);
}

std::string ParseEndpoint(std::string_view text, Endpoint& into, bool hostOptional) {
    // Split at the last colon, as a bracketed IPv6 host holds colons of its own: "[::1]:2055"
    // gives "[::1]" and "2055".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return "give the port after a colon, as in 127.0.0.1:2055";
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.starts_with('[')) {
        if (!host.ends_with(']') || host.size() < 3)
            return "an IPv6 address goes in brackets, as in [::1]:2055";
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return "an IPv6 address goes in brackets, as in [::1]:2055";
    }
    if (host.empty() && !hostOptional)
        return "give the address before the port, as in 127.0.0.1:2055";
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check refuses trailing text, as in "2055x", that from_chars would stop before.
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value > 65535)
        return "the port must be a number from 0 to 65535";
    into = {std::string(host), static_cast<std::uint16_t>(value)};
    return {};
}
