#include "report/exporttimes.h"

#include "report/flowtimes.h"

using netflow::FieldValue;
using netflow::KnownElement;
using netflow::RecordValues;

namespace {

// Seconds from the NTP era's start (1900) to the UNIX epoch.
constexpr std::int64_t kNtpToUnixSeconds = 2'208'988'800;

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::optional<std::int64_t> NtpMs(const FieldValue& value) {
    const std::optional<std::uint64_t> ntp = value.size == 8 ? UnsignedValue(value) : std::nullopt;
    if (!ntp)
        return std::nullopt;
    std::int64_t seconds = static_cast<std::int64_t>(*ntp >> 32);
    // Seconds with the top bit clear belong to the era that starts in 2036.
    if (seconds < 0x80000000LL)
        seconds += std::int64_t{1} << 32;
    const std::int64_t fractionMs = static_cast<std::int64_t>(((*ntp & 0xFFFFFFFFu) * 1000) >> 32);
    return (seconds - kNtpToUnixSeconds) * 1000 + fractionMs;
}

std::optional<std::int64_t> Scaled(const FieldValue& value, std::int64_t msPerUnit) {
    const std::optional<std::uint64_t> number = UnsignedValue(value);
    // Beyond this the instant is meaningless; keep the arithmetic defined.
    if (!number || *number > (std::uint64_t{1} << 52))
        return std::nullopt;
    return static_cast<std::int64_t>(*number) * msPerUnit;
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

// One side (start or end) from the absolute and delta elements.
std::optional<std::int64_t> AbsoluteInstant(const RecordValues& record, const ExportClock& clock,
                                            KnownElement ms, KnownElement seconds,
                                            KnownElement micro, KnownElement nano,
                                            KnownElement delta) {
    // Most templates carry none of these (v9 times by uptime): one test
    // instead of five reads that each find nothing.
    if ((record[ms].size | record[seconds].size | record[micro].size | record[nano].size |
         record[delta].size) == 0)
        return std::nullopt;
    if (auto v = Scaled(record[ms], 1))
        return v;
    if (auto v = Scaled(record[seconds], 1000))
        return v;
    if (auto v = NtpMs(record[micro]))
        return v;
    if (auto v = NtpMs(record[nano]))
        return v;
    if (auto v = Scaled(record[delta], 1)) {
        const std::int64_t exportUs = std::int64_t{clock.exportSeconds} * 1'000'000;
        return FloorDiv(exportUs - *v, 1000);
    }
    return std::nullopt;
}

} // namespace

FlowInstants FlowInstantsOf(const RecordValues& record, const ExportClock& clock) {
    std::optional<std::int64_t> start = AbsoluteInstant(
        record, clock, KnownElement::FlowStartMilliseconds, KnownElement::FlowStartSeconds,
        KnownElement::FlowStartMicroseconds, KnownElement::FlowStartNanoseconds,
        KnownElement::FlowStartDeltaMicroseconds);
    std::optional<std::int64_t> end =
        AbsoluteInstant(record, clock, KnownElement::FlowEndMilliseconds,
                        KnownElement::FlowEndSeconds, KnownElement::FlowEndMicroseconds,
                        KnownElement::FlowEndNanoseconds, KnownElement::FlowEndDeltaMicroseconds);

    if (!start || !end) {
        std::optional<std::uint64_t> first = UnsignedValue(record[KnownElement::FirstSwitched]);
        std::optional<std::uint64_t> last = UnsignedValue(record[KnownElement::LastSwitched]);
        if (!first)
            first = last;
        if (!last)
            last = first;
        if (first) {
            const auto f = static_cast<std::uint32_t>(*first);
            const auto l = static_cast<std::uint32_t>(*last);
            std::optional<std::int64_t> fromUptime, toUptime;
            if (clock.version == 9) {
                const FlowAge age = FlowAgeFromUptimes(clock.sysUptimeMs, f, l);
                fromUptime = clock.arrivalMs - age.startMs;
                toUptime = clock.arrivalMs - age.endMs;
            } else {
                std::optional<std::int64_t> init =
                    Scaled(record[KnownElement::SystemInitTimeMilliseconds], 1);
                if (!init)
                    init = clock.systemInitMs;
                if (init) {
                    const std::int64_t exportMs = std::int64_t{clock.exportSeconds} * 1000;
                    const auto uptime = static_cast<std::uint32_t>(exportMs - *init);
                    fromUptime = exportMs - AgeAtExport(uptime, f);
                    toUptime = exportMs - AgeAtExport(uptime, l);
                }
            }
            if (!start)
                start = fromUptime;
            if (!end)
                end = toUptime;
        }
    }
    if (!start)
        start = end;
    if (!end)
        end = start;
    if (!start)
        return {};
    return {true, *start, *end};
}
