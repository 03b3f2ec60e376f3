// Where a flow lies in time relative to the arrival of its datagram, from the
// exporter's 32-bit millisecond uptime counters, which wrap after ~49.7 days.
#pragma once

#include <cstdint>

struct FlowAge {
    std::int64_t startMs; // arrival minus this is the flow's start
    std::int64_t endMs;   // arrival minus this is the flow's end
};

// `sysUptime` from the header, `first` and `last` from the record, in host
// order. Applies the wrap-around rules in order, then returns U - F and U - L.
FlowAge FlowAgeFromUptimes(std::uint32_t sysUptime, std::uint32_t first, std::uint32_t last);
