// Dotted decimal text of an IPv4 address kept as its four wire-order bytes.
#pragma once

#include <cstdint>
#include <string>

// `wireOrderAddress` is the four bytes as loaded from the datagram, without
// byte-order conversion; they are written in memory order.
void AppendIPv4(std::string& out, std::uint32_t wireOrderAddress);
// Writes the text at `out` and returns its end. The text takes at most 15
// bytes, but `out` must have room for 16: the byte after the text may be
// overwritten.
char* WriteIPv4(char* out, std::uint32_t wireOrderAddress);
std::string IPv4ToStr(std::uint32_t wireOrderAddress);
