// Dotted decimal text of an IPv4 address kept as its four wire-order bytes.
#pragma once

#include <cstdint>
#include <string>

// `wireOrderAddress` is the four bytes as loaded from the datagram, without
// byte-order conversion; they are written in memory order.
void AppendIPv4(std::string& out, std::uint32_t wireOrderAddress);
std::string IPv4ToStr(std::uint32_t wireOrderAddress);
