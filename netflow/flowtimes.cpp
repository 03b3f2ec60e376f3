#include "netflow/flowtimes.h"

FlowAge FlowAgeFromUptimes(std::uint32_t sysUptime, std::uint32_t first, std::uint32_t last) {
    constexpr std::int64_t kWrap = std::int64_t{1} << 32;
    // Differences beyond this (about 3.1 days) mean a counter has wrapped.
    constexpr std::int64_t kThreshold = 0x10000000;

    std::int64_t u = sysUptime;
    std::int64_t f = first;
    std::int64_t l = last;

    if (l - u > kThreshold) // uptime wrapped after the flow ended
        u += kWrap;
    if (f - l > kThreshold) { // flow's end wrapped after its start
        l += kWrap;
        // The export came after the end, so an uptime far below the start
        // wrapped as well.
        if (f - u > kThreshold)
            u += kWrap;
    }
    if (u - f > kThreshold && u - l > kThreshold) { // uptime far ahead: both wrapped
        f += kWrap;
        l += kWrap;
    }
    if (l > u) { // end after the datagram was sent: mirror around the uptime
        f = 2 * u - l;
        l = u;
    }
    return FlowAge{u - f, u - l};
}
