#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Reads an integer stored in an INI file: leading spaces, one optional sign, then
// decimal digits or a hexadecimal number after "$", "x", "X", "0x" or "0X".
// A hexadecimal number may carry any number of leading zeros but must fit in 32 bits;
// values above 7FFFFFFF come out negative. Decimal values must fit in a signed
// 32-bit integer. Anything else (trailing characters, a prefix without digits,
// an empty value) gives std::nullopt so that the caller can fall back to its default.
std::optional<std::int32_t> ParseIniInteger(std::string_view value);
