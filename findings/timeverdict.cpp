/*
 * Judges a flow record's start and end times against each other and against the export time.
 * JudgeTime does it one record at a time through the netflow time model: uptimes as wrapping
 * 32-bit counters, deltas as microsecond offsets back from the export, and every other kind as a
 * bounded millisecond instant. It fills a TimeVerdict whose figures carry a kind tag. AnyTimeFault
 * repeats the same tests inline for three fixed layouts, read straight from the record bytes, and
 * returns nothing for the rest, which the caller then judges per record.
 */
#include "findings/timeverdict.h"

#include "netflow/netflow.h"

using netflow::TimeKind;

TimeVerdict JudgeTime(TimeKind kind, const netflow::FieldValue& start,
                      const netflow::FieldValue& end, const netflow::FieldValue& init,
                      const netflow::RecordClock& clock) {
    TimeVerdict v;
    const std::int64_t exportMs = clock.ExportMs();
    switch (kind) {
    case TimeKind::Uptime: {
        // Uptimes wrap after 49.7 days: compared as signed differences.
        const auto lastMs = static_cast<std::uint32_t>(netflow::UnsignedValue(end).value_or(0));
        if (start.Present()) {
            const auto firstMs =
                static_cast<std::uint32_t>(netflow::UnsignedValue(start).value_or(0));
            // Example: first 4,294,960,000 and last 3,000 differ by +10,296 after the wrap, so
            // this is no fault; first 2,000 and last 1,000 give -1,000, which is a fault.
            if (static_cast<std::int32_t>(lastMs - firstMs) < 0) {
                v.endBeforeStart = true;
                v.beforeStart = {firstMs, lastMs, 0};
            }
        }
        // A v9 header carries the exporter's own uptime, so the end is compared with it as a
        // counter, with no slack, and the figures stay raw counters of kind 0.
        if (clock.version == 9) {
            if (static_cast<std::int32_t>(lastMs - clock.sysUptimeMs) > 0) {
                v.endAfterExport = true;
                v.afterExport = {lastMs, clock.sysUptimeMs, 0};
            }
            return v;
        }
        // IPFIX: placed from the boot time, the record's own or the domain's.
        const std::optional<std::int64_t> endMs =
            netflow::InstantsOfPair(kind, start, end, init, clock).end;
        // The order of start and end was already judged on the counters above, so only the end is
        // used here. A missing end skips the test, and an end up to one second after the export
        // passes.
        if (endMs && *endMs - exportMs > kEndAfterExportSlackMs) {
            v.endAfterExport = true;
            v.afterExport = {*endMs, exportMs, 1};
        }
        return v;
    }
    case TimeKind::Delta: {
        // Back from the export time: the end lies nearer to it. Compared as
        // sent, in microseconds.
        const std::optional<std::uint64_t> first = netflow::UnsignedValue(start);
        const std::optional<std::uint64_t> last = netflow::UnsignedValue(end);
        const auto bound = static_cast<std::uint64_t>(netflow::kMaxInstantMs);
        // A value past the bound states no instant and is skipped. Deltas count back from the
        // export, so a larger last lies earlier: first 500 and last 800 is a fault.
        if (first && last && *first <= bound && *last <= bound && *last > *first) {
            v.endBeforeStart = true;
            v.beforeStart = {static_cast<std::int64_t>(*first), static_cast<std::int64_t>(*last),
                             2};
        }
        return v;
    }
    case TimeKind::Milliseconds:
    case TimeKind::Seconds:
    case TimeKind::NtpMicroseconds:
    case TimeKind::NtpNanoseconds:
        break;
    }
    // The exporter's instants, bounded: every difference below is defined.
    const std::optional<std::int64_t> endMs = netflow::AbsoluteInstant(kind, end, clock);
    // An end that gives no instant leaves the verdict empty, and the start is not judged either.
    if (!endMs)
        return v;
    const std::optional<std::int64_t> startMs = netflow::AbsoluteInstant(kind, start, clock);
    // With no start there is no order test, but the end is still held against the export time.
    if (startMs && *endMs < *startMs) {
        v.endBeforeStart = true;
        v.beforeStart = {*startMs, *endMs, 1};
    }
    // Example: with the export at 1,700,000,000,000 ms, an end at 1,700,000,001,000 passes and one
    // at 1,700,000,001,001 is a fault.
    if (*endMs - exportMs > kEndAfterExportSlackMs) {
        v.endAfterExport = true;
        v.afterExport = {*endMs, exportMs, 1};
    }
    return v;
}

std::optional<bool> AnyTimeFault(const TimeSpot& spot, const std::uint8_t* records,
                                 std::size_t stride, std::uint32_t count,
                                 const netflow::RecordClock& clock) {
    // The same verdict as JudgeTime's, with the lengths known for the whole
    // set: no switch per value, and no early exit, as clean sets are the rule.
    const bool start4 = !spot.hasStart || spot.startLength == 4;
    // With no start, both width tests pass and the loops below use the end as the start, which
    // makes every order test false.
    const bool start8 = !spot.hasStart || spot.startLength == 8;
    bool fault = false;
    // Only v9 has a header uptime to compare against; IPFIX uptimes need a boot time, so they are
    // judged record by record.
    if (spot.kind == TimeKind::Uptime && clock.version == 9 && spot.endLength == 4 && start4) {
        const std::uint32_t uptimeMs = clock.sysUptimeMs;
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint8_t* record = records + r * stride;
            const std::uint32_t lastMs = netflow::LoadBE32(record + spot.endOffset);
            const std::uint32_t firstMs =
                spot.hasStart ? netflow::LoadBE32(record + spot.startOffset) : lastMs;
            // These are JudgeTime's signed-wrap tests, ORed into one flag so the loop needs no
            // branch.
            fault |= static_cast<std::int32_t>(lastMs - firstMs) < 0;
            fault |= static_cast<std::int32_t>(lastMs - uptimeMs) > 0;
        }
        return fault;
    }
    // Both as unsigned ms, the bound and the export time too: a value past
    // the bound states no instant, and none of it can overflow.
    const auto bound = static_cast<std::uint64_t>(netflow::kMaxInstantMs);
    const auto latest = static_cast<std::uint64_t>(clock.ExportMs() + kEndAfterExportSlackMs);
    if (spot.kind == TimeKind::Milliseconds && spot.endLength == 8 && start8) {
        const auto ms = [](const std::uint8_t* p) {
            // Two big-endian 32-bit halves are joined into one 64-bit millisecond value.
            return std::uint64_t{netflow::LoadBE32(p)} << 32 | netflow::LoadBE32(p + 4);
        };
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint8_t* record = records + r * stride;
            const std::uint64_t endMs = ms(record + spot.endOffset);
            const std::uint64_t startMs = spot.hasStart ? ms(record + spot.startOffset) : endMs;
            // An end past the bound is judged neither way. Using & rather than && keeps the loop
            // free of branches.
            const bool endKnown = endMs <= bound;
            fault |= endKnown & (startMs <= bound) & (endMs < startMs);
            fault |= endKnown & (endMs > latest);
        }
        return fault;
    }
    if (spot.kind == TimeKind::Seconds && spot.endLength == 4 && start4) {
        // 2^32 s is well inside the bound.
        for (std::uint32_t r = 0; r < count; ++r) {
            const std::uint8_t* record = records + r * stride;
            // The largest value, 4,294,967,295 s, becomes 4,294,967,295,000 ms, so no bound test
            // is needed.
            const std::uint64_t endMs =
                std::uint64_t{netflow::LoadBE32(record + spot.endOffset)} * 1000;
            const std::uint64_t startMs =
                spot.hasStart ? std::uint64_t{netflow::LoadBE32(record + spot.startOffset)} * 1000
                              : endMs;
            fault |= endMs < startMs;
            fault |= endMs > latest;
        }
        return fault;
    }
    // Any other kind or field width gives nothing, and the caller judges the set record by record.
    return std::nullopt;
}
