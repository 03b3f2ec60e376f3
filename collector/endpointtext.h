// "ADDRESS:PORT" as the command line and the Forward to dialog take it: an
// IPv4 address or host name, an IPv6 address in brackets ("[::1]:2055"), or
// nothing before the colon for every local address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Endpoint {
    std::string host; // without brackets; empty: none was given
    std::uint16_t port = 0;

    // "host:port", an IPv6 address in brackets.
    std::string Text() const;
};

// Reads `text` into `into`; returns why it is not usable, or an empty text.
// A host is needed unless `hostOptional`.
std::string ParseEndpoint(std::string_view text, Endpoint& into, bool hostOptional);
