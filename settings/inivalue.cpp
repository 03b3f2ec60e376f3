/*
 * Parses an INI integer into int32. It skips leading spaces, takes an optional sign, then reads
 * hexadecimal after a 0x, $ or x prefix, or decimal otherwise. Hex keeps the 32-bit pattern.
 * Decimal is limited to the int32 range, with negatives reaching -2^31. Any character that is not
 * a digit of the chosen base, trailing blanks included, gives nullopt.
 */
#include "settings/inivalue.h"

#include <limits>

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the hexadecimal prefix at the start of text, 0 when there is none.
std::size_t HexPrefixLength(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X"))
        return 2;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return 1;
    return 0;
}

std::optional<std::uint32_t> ParseHex(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t result = 0;
    for (char c : digits) {
        const int d = HexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        result = result * 16 + static_cast<std::uint64_t>(d);
        // The check after each digit keeps the value inside 64 bits. For example, "100000000"
        // reaches 0x100000000 on its ninth digit and fails.
        if (result > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(result);
}

// Magnitude of a decimal number, limited to what a negative int32 can hold.
std::optional<std::uint64_t> ParseDecimal(std::string_view digits) {
    constexpr std::uint64_t limit = std::uint64_t{1} << 31;
    if (digits.empty())
        return std::nullopt;
    std::uint64_t result = 0;
    for (char c : digits) {
        if (!IsDecimalDigit(c))
            return std::nullopt;
        result = result * 10 + static_cast<std::uint64_t>(c - '0');
        // The limit is 2^31 rather than INT32_MAX, so "-2147483648" fits. The positive case is
        // checked against INT32_MAX later.
        if (result > limit)
            return std::nullopt;
    }
    return result;
}

} // namespace

std::optional<std::int32_t> ParseIniInteger(std::string_view value) {
    std::string_view text = value;
    // Only spaces are skipped here, not tabs.
    while (text.starts_with(' '))
        text.remove_prefix(1);

    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }

    if (const std::size_t prefix = HexPrefixLength(text); prefix > 0) {
        const std::optional<std::uint32_t> bits = ParseHex(text.substr(prefix));
        if (!bits)
            return std::nullopt;
        // Two's complement: 0xFFFFFFFF is -1, and a sign negates that 32-bit pattern.
        const std::uint32_t result = negative ? 0u - *bits : *bits;
        // For example, "0x80000000" gives -2147483648 and "-0x1" gives 0xFFFFFFFF, which is -1.
        return static_cast<std::int32_t>(result);
    }

    const std::optional<std::uint64_t> magnitude = ParseDecimal(text);
    if (!magnitude)
        return std::nullopt;
    // The magnitude is at most 2^31, so the negation always fits in int32. For example,
    // "-2147483648" gives INT32_MIN.
    if (negative)
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(*magnitude));
    if (*magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(*magnitude);
}
