// The instants a v9 or IPFIX data record states for its flow's start and
// end, read from whichever time elements it carries against its message's
// clock and its domain's boot time. The one reading of the time elements
// (150-160, 21/22): the flow view, the Templates window's values and the
// exporter checks all take their instants from here.
#pragma once

#include "netflow/elementregistry.h"
#include "netflow/flowtemplate.h"

#include <cstdint>
#include <optional>
#include <span>

namespace netflow {

// A time further than this from 1970, either way (some 142,000 years), is a
// broken value, not an instant: it reads as no time. Within it, sums and
// differences of instants, boot times and uptimes cannot overflow.
inline constexpr std::int64_t kMaxInstantMs = std::int64_t{1} << 52;

// How a pair of elements states a flow's start and end.
enum class TimeKind : std::uint8_t {
    Milliseconds,    // 152/153
    Seconds,         // 150/151
    NtpMicroseconds, // 154/155
    NtpNanoseconds,  // 156/157
    Delta,           // 158/159, microseconds before the export time
    Uptime,          // 22/21, the exporter's uptime in milliseconds
};

struct TimePair {
    TimeKind kind;
    KnownElement start, end;
};

// Every way a record states its times, in the order of trust: each side
// takes its instant from the first pair that gives one.
inline constexpr TimePair kTimePairs[] = {
    {TimeKind::Milliseconds, KnownElement::FlowStartMilliseconds,
     KnownElement::FlowEndMilliseconds},
    {TimeKind::Seconds, KnownElement::FlowStartSeconds, KnownElement::FlowEndSeconds},
    {TimeKind::NtpMicroseconds, KnownElement::FlowStartMicroseconds,
     KnownElement::FlowEndMicroseconds},
    {TimeKind::NtpNanoseconds, KnownElement::FlowStartNanoseconds,
     KnownElement::FlowEndNanoseconds},
    {TimeKind::Delta, KnownElement::FlowStartDeltaMicroseconds,
     KnownElement::FlowEndDeltaMicroseconds},
    {TimeKind::Uptime, KnownElement::FirstSwitched, KnownElement::LastSwitched},
};

// What a record's times are read against.
struct RecordClock {
    std::uint16_t version = 0;       // 9 or 10
    std::uint32_t sysUptimeMs = 0;   // v9 header
    std::uint32_t exportSeconds = 0; // the header's export time, UNIX seconds
    std::int64_t arrivalMs = 0;      // local arrival of the datagram
    // IPFIX: the domain's boot time from its options records, if any.
    std::optional<std::int64_t> systemInitMs;

    std::int64_t ExportMs() const { return std::int64_t{exportSeconds} * 1000; }
};

// dateTimeSeconds and dateTimeMilliseconds values as ms since 1970;
// nothing beyond kMaxInstantMs.
std::optional<std::int64_t> SecondsInstant(std::uint64_t seconds);
std::optional<std::int64_t> MillisecondsInstant(std::uint64_t ms);
// An NTP timestamp (RFC 5905 §6: seconds since 1900, then a binary fraction)
// as ms since 1970. Seconds with the top bit clear belong to the era that
// starts in 2036 (RFC 4330 §3).
std::int64_t NtpInstant(std::uint64_t ntp);

// The instant of one dateTime* value; nothing for other types, a length
// that is not the type's, or a value beyond the bounds.
std::optional<std::int64_t> DateTimeInstant(DataType type, std::span<const std::uint8_t> bytes);

// The instant of one value of an absolute or delta kind (not Uptime).
std::optional<std::int64_t> AbsoluteInstant(TimeKind kind, const FieldValue& value,
                                            const RecordClock& clock);

// The boot time an IPFIX record's uptimes count from: its own
// systemInitTimeMilliseconds (`init`), else the domain's.
std::optional<std::int64_t> BootMs(const FieldValue& init, const RecordClock& clock);

struct PairInstants {
    std::optional<std::int64_t> start, end;
};

// The instants one pair states. Uptimes, where one of the two stands for
// both when the other is missing: in v9 against the header's uptime,
// placed back from the arrival as v5 flows are; in IPFIX counted from the
// boot time, where a counter far ahead of the uptime at export wrapped
// since and lies before the export, not weeks after it.
PairInstants InstantsOfPair(TimeKind kind, const FieldValue& start, const FieldValue& end,
                            const FieldValue& init, const RecordClock& clock);

struct FlowInstants {
    bool known = false; // false when the record gives no time
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
};

// The record's start and end, each from the first pair of kTimePairs that
// gives it; when only one is known, the other takes its value.
FlowInstants FlowInstantsOf(const RecordValues& record, const RecordClock& clock);

} // namespace netflow
