#include "main/controlvalues.h"

#include <algorithm>
#include <cmath>
#include <limits>

std::string BindAddressFor(int selectionIndex, std::string_view selectedEntryText) {
    if (selectionIndex < 1)
        return "0.0.0.0";
    return std::string(selectedEntryText);
}

std::int64_t PortFromBoxValue(double portBoxValue) {
    if (std::isnan(portBoxValue))
        return -1;
    // 2^63 is exactly representable; anything at or past it saturates.
    constexpr double kLimit = 9223372036854775808.0;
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
    return static_cast<std::int32_t>(std::trunc(std::clamp(portBoxValue, lowest, highest)));
}
