/*
 * Turns the window's address list and port box into what the collector binds and what the settings
 * file keeps. An entry is taken as IPv6 when its text holds a colon, and such an entry is stored
 * by its text with index -1. "Any" and IPv4 entries are stored by their index. Port values are
 * truncated toward zero, and NaN or out-of-range values map to fixed results.
 */
#include "main/controlvalues.h"

#include "collector/bindaddress.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::string BindAddressFor(int selectionIndex, std::string_view selectedEntryText) {
    // Index 0 ("Any") and -1 (no selection) both bind every local address.
    if (selectionIndex < 1)
        return kEveryLocalAddress;
    return std::string(selectedEntryText);
}

namespace {

bool IsIPv6Entry(std::string_view text) {
    return text.find(':') != std::string_view::npos;
}

} // namespace

StoredSelection SelectionForSettings(int selectionIndex, std::string_view selectedEntryText) {
    if (selectionIndex >= 1 && IsIPv6Entry(selectedEntryText))
        return {-1, std::string(selectedEntryText)};
    return {selectionIndex, {}};
}

int SelectionFromSettings(std::int32_t bindip, std::string_view bindIPv6,
                          const std::vector<std::string>& entries) {
    if (!bindIPv6.empty()) {
        const auto found = std::find(entries.begin() + std::min<std::size_t>(1, entries.size()),
                                     entries.end(), bindIPv6);
        return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
    }
    if (bindip < 0 || static_cast<std::size_t>(bindip) >= entries.size())
        return -1;
    // An index past the IPv4 entries named no entry before IPv6 was listed.
    return bindip > 0 && IsIPv6Entry(entries[static_cast<std::size_t>(bindip)]) ? -1 : bindip;
}

std::int64_t PortFromBoxValue(double portBoxValue) {
    if (std::isnan(portBoxValue))
        return -1;
    // 2^63 is exactly representable; anything at or past it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    // The double is compared with 2^63 before the cast because a conversion whose result is out of
    // range is undefined. For example, 1e19 gives INT64_MAX.
    if (portBoxValue >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (portBoxValue <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(portBoxValue); // truncates toward zero
}

std::int32_t PortForSettings(double portBoxValue) {
    if (std::isnan(portBoxValue))
        return 0;
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    // Clamping before the cast keeps it defined: 70000.9 gives 70000, 1e12 gives 2147483647, and
    // -3.7 gives -3.
    return static_cast<std::int32_t>(std::trunc(std::clamp(portBoxValue, lowest, highest)));
}
