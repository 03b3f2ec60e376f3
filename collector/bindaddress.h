// The text of a local address to listen on, read once into what a socket
// binds: an IPv4 address, an IPv6 address (a link-local one with its
// interface, "fe80::1%eth0"), or every address of both families.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Every local address, IPv4 and IPv6 alike, on one dual-stack socket.
inline constexpr char kEveryLocalAddress[] = "::";

struct BindAddress {
    bool ipv6 = false;
    // Network order; an IPv4 address fills the first four bytes.
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t scopeId = 0; // interface of a link-local IPv6 address
    // "::": IPv4 senders too, as IPv4-mapped addresses (RFC 4291 §2.5.5.2).
    bool dualStack = false;
};

// Reads dotted IPv4 ("0.0.0.0": every IPv4 address) or IPv6 text, bare or in
// brackets ("[::1]"), with an optional zone after "%" as an interface name
// or number. Throws std::runtime_error with the message meant for the user.
BindAddress ParseBindAddress(std::string_view text);
