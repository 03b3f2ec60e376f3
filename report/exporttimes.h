// A v9 or IPFIX flow's start and end as instants, from whichever time
// elements its record carries.
#pragma once

#include "netflow/flowtemplate.h"
#include "netflow/netflow.h"

#include <cstdint>
#include <optional>

// What a record's times are read against.
struct ExportClock {
    std::uint16_t version = 0;       // 9 or 10
    std::uint32_t sysUptimeMs = 0;   // v9 header
    std::uint32_t exportSeconds = 0; // header's export time, UNIX seconds
    std::int64_t arrivalMs = 0;      // local arrival time of the datagram
    // IPFIX: the exporter's boot from its latest options record, if any.
    std::optional<std::int64_t> systemInitMs;
};

struct FlowInstants {
    bool known = false; // false when the record gives no time reference
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
};

// Start and end each come from the first of these that the record holds:
// the absolute elements (milliseconds, seconds, NTP micro- and nanoseconds)
// as the exporter's instants; the delta microseconds back from the export
// time; then the uptimes (first/last switched): in v9 against the header's
// uptime, placed back from the arrival as v5 flows are; in IPFIX counted from
// systemInitTimeMilliseconds (the record's own, else `clock.systemInitMs`),
// where a counter far ahead of the exporter's uptime at export wrapped since
// and lies before the export, not weeks after it. When only one of
// start and end is known, the other takes its value.
FlowInstants FlowInstantsOf(const netflow::RecordValues& record, const ExportClock& clock);

using netflow::UnsignedValue;
