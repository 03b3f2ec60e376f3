// Lengths of UTF-8 text as assistive tools count characters: in UTF-16 code
// units, a character beyond the BMP two of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

std::uint64_t Utf16Length(std::string_view utf8);
// Byte length of the longest prefix of `utf8` of at most `units` UTF-16 units.
std::size_t Utf8PrefixBytes(std::string_view utf8, std::uint64_t units);
