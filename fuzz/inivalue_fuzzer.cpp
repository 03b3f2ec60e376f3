// Fuzz target: any bytes as a value in the settings file.
//
// Checks the value reader against a reference worked out separately with
// std::from_chars: leading blanks, one optional sign, then decimal digits
// within the signed 32-bit range, or a hexadecimal number of any length that
// fits in 32 bits after "$", "x", "X", "0x" or "0X" (above 7FFFFFFF it is
// negative). Also checks that every value read writes back as decimal text
// that reads as the same value.
#include "fuzzcheck.h"
#include "settings/inivalue.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool AllOf(std::string_view text, int base) {
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool hex = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!(digit || (base == 16 && hex)))
            return false;
    }
    return !text.empty();
}

std::optional<std::int32_t> Reference(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix)) {
            base = 16;
            text.remove_prefix(prefix.size());
            break;
        }
    }
    if (!AllOf(text, base))
        return std::nullopt;

    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;

    if (base == 16) {
        if (magnitude > 0xFFFFFFFFu)
            return std::nullopt;
        std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
        if (negative)
            bits = ~bits + 1;
        return static_cast<std::int32_t>(bits);
    }
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (magnitude > (std::uint64_t{1} << 31) || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> value = ParseIniInteger(text);
    FUZZ_CHECK(value == Reference(text));
    if (value)
        FUZZ_CHECK(ParseIniInteger(std::to_string(*value)) == value);
    return 0;
}
