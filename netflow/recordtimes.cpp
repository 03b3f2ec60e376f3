#include "netflow/recordtimes.h"

#include "netflow/flowtimes.h"

namespace netflow {

namespace {

// Seconds from the NTP era's start (1900) to the UNIX epoch.
constexpr std::int64_t kNtpToUnixSeconds = 2'208'988'800;

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::optional<std::int64_t> Bounded(std::int64_t ms) {
    if (ms > kMaxInstantMs || ms < -kMaxInstantMs)
        return std::nullopt;
    return ms;
}

std::uint64_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = value << 8 | b;
    return value;
}

// How long before the export the exporter's 32-bit uptime counter showed
// `counter`, given that it showed `uptime` at the export. A counter ahead of
// the uptime by more than the v5 rules' threshold (about 3.1 days) wrapped
// since: it lies that much less than 2^32 before the export rather than
// weeks after it. One ahead by less lies after the export (the export time
// has whole seconds only).
std::int64_t AgeAtExport(std::uint32_t uptime, std::uint32_t counter) {
    constexpr std::int64_t kThreshold = 0x10000000;
    const std::int64_t ahead = std::int64_t{counter} - uptime;
    if (ahead > kThreshold)
        return uptime + (std::int64_t{1} << 32) - counter;
    return -ahead;
}

PairInstants UptimeInstants(const FieldValue& start, const FieldValue& end, const FieldValue& init,
                            const RecordClock& clock) {
    std::optional<std::uint64_t> first = UnsignedValue(start);
    std::optional<std::uint64_t> last = UnsignedValue(end);
    if (!first)
        first = last;
    if (!last)
        last = first;
    if (!first)
        return {};
    const auto f = static_cast<std::uint32_t>(*first);
    const auto l = static_cast<std::uint32_t>(*last);
    if (clock.version == 9) {
        const FlowAge age = FlowAgeFromUptimes(clock.sysUptimeMs, f, l);
        return {clock.arrivalMs - age.startMs, clock.arrivalMs - age.endMs};
    }
    const std::optional<std::int64_t> boot = BootMs(init, clock);
    if (!boot)
        return {};
    const std::int64_t exportMs = clock.ExportMs();
    const auto uptime = static_cast<std::uint32_t>(exportMs - *boot);
    return {exportMs - AgeAtExport(uptime, f), exportMs - AgeAtExport(uptime, l)};
}

} // namespace

std::optional<std::int64_t> SecondsInstant(std::uint64_t seconds) {
    if (seconds > static_cast<std::uint64_t>(kMaxInstantMs / 1000))
        return std::nullopt;
    return static_cast<std::int64_t>(seconds) * 1000;
}

std::optional<std::int64_t> MillisecondsInstant(std::uint64_t ms) {
    if (ms > static_cast<std::uint64_t>(kMaxInstantMs))
        return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

std::int64_t NtpInstant(std::uint64_t ntp) {
    std::int64_t seconds = static_cast<std::int64_t>(ntp >> 32);
    if (seconds < 0x80000000LL)
        seconds += std::int64_t{1} << 32;
    const auto fractionMs = static_cast<std::int64_t>(((ntp & 0xFFFFFFFFu) * 1000) >> 32);
    return (seconds - kNtpToUnixSeconds) * 1000 + fractionMs;
}

std::optional<std::int64_t> DateTimeInstant(DataType type, std::span<const std::uint8_t> bytes) {
    switch (type) {
    case DataType::DateTimeSeconds:
        if (bytes.size() != 4)
            return std::nullopt;
        return SecondsInstant(BigEndian(bytes));
    case DataType::DateTimeMilliseconds:
        if (bytes.size() != 8)
            return std::nullopt;
        return MillisecondsInstant(BigEndian(bytes));
    case DataType::DateTimeMicroseconds:
    case DataType::DateTimeNanoseconds:
        if (bytes.size() != 8)
            return std::nullopt;
        return NtpInstant(BigEndian(bytes));
    default:
        return std::nullopt;
    }
}

namespace {

// Inline, so that a caller with a constant kind reads its one case alone.
inline std::optional<std::int64_t> InstantOf(TimeKind kind, const FieldValue& value,
                                             const RecordClock& clock) {
    switch (kind) {
    case TimeKind::Milliseconds:
        if (const std::optional<std::uint64_t> ms = UnsignedValue(value))
            return MillisecondsInstant(*ms);
        return std::nullopt;
    case TimeKind::Seconds:
        if (const std::optional<std::uint64_t> seconds = UnsignedValue(value))
            return SecondsInstant(*seconds);
        return std::nullopt;
    case TimeKind::NtpMicroseconds:
    case TimeKind::NtpNanoseconds:
        if (value.size != 8)
            return std::nullopt;
        return NtpInstant(*UnsignedValue(value));
    case TimeKind::Delta: {
        const std::optional<std::uint64_t> us = UnsignedValue(value);
        if (!us || *us > static_cast<std::uint64_t>(kMaxInstantMs))
            return std::nullopt;
        const std::int64_t exportUs = std::int64_t{clock.exportSeconds} * 1'000'000;
        return FloorDiv(exportUs - static_cast<std::int64_t>(*us), 1000);
    }
    case TimeKind::Uptime:
        break;
    }
    return std::nullopt;
}

// One side's instant from the absolute and delta elements, in the order of
// kTimePairs; `side` is 0 for the start, 1 for the end.
// Inline: the flow view calls it twice a record, and a call costs more than its usual first read.
[[gnu::always_inline]] inline std::optional<std::int64_t>
AbsoluteSide(const RecordValues& record, const RecordClock& clock, int side) {
    const auto element = [side](const TimePair& pair) {
        return side == 0 ? pair.start : pair.end;
    };
    static_assert(kTimePairs[0].kind == TimeKind::Milliseconds &&
                  kTimePairs[4].kind == TimeKind::Delta);
    if (auto v = InstantOf(TimeKind::Milliseconds, record[element(kTimePairs[0])], clock))
        return v;
    if (auto v = InstantOf(TimeKind::Seconds, record[element(kTimePairs[1])], clock))
        return v;
    if (auto v = InstantOf(TimeKind::NtpMicroseconds, record[element(kTimePairs[2])], clock))
        return v;
    if (auto v = InstantOf(TimeKind::NtpNanoseconds, record[element(kTimePairs[3])], clock))
        return v;
    return InstantOf(TimeKind::Delta, record[element(kTimePairs[4])], clock);
}

} // namespace

std::optional<std::int64_t> AbsoluteInstant(TimeKind kind, const FieldValue& value,
                                            const RecordClock& clock) {
    return InstantOf(kind, value, clock);
}

std::optional<std::int64_t> BootMs(const FieldValue& init, const RecordClock& clock) {
    if (init.Present()) {
        const std::optional<std::uint64_t> own = UnsignedValue(init);
        return own ? MillisecondsInstant(*own) : std::nullopt;
    }
    return clock.systemInitMs ? Bounded(*clock.systemInitMs) : std::nullopt;
}

PairInstants InstantsOfPair(TimeKind kind, const FieldValue& start, const FieldValue& end,
                            const FieldValue& init, const RecordClock& clock) {
    if (kind == TimeKind::Uptime)
        return UptimeInstants(start, end, init, clock);
    return {AbsoluteInstant(kind, start, clock), AbsoluteInstant(kind, end, clock)};
}

FlowInstants FlowInstantsOf(const RecordValues& record, const RecordClock& clock) {
    std::optional<std::int64_t> start, end;
    // Most templates carry none of the absolute elements (v9 times by
    // uptime): one test instead of ten reads that each find nothing.
    std::size_t absoluteBytes = 0;
    for (const TimePair& pair : kTimePairs)
        if (pair.kind != TimeKind::Uptime)
            absoluteBytes |= record[pair.start].size | record[pair.end].size;
    if (absoluteBytes != 0) {
        start = AbsoluteSide(record, clock, 0);
        end = AbsoluteSide(record, clock, 1);
    }
    if (!start || !end) {
        const PairInstants uptimes =
            UptimeInstants(record[KnownElement::FirstSwitched], record[KnownElement::LastSwitched],
                           record[KnownElement::SystemInitTimeMilliseconds], clock);
        if (!start)
            start = uptimes.start;
        if (!end)
            end = uptimes.end;
    }
    if (!start)
        start = end;
    if (!end)
        end = start;
    if (!start)
        return {};
    return {true, *start, *end};
}

} // namespace netflow
