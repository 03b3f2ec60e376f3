// Differential fuzz target: the time model's fast paths against its general
// path, on any bytes.
//
// The input is read as: one byte that picks the pair of time elements (low
// three bits), the version (bit 3: v9, else IPFIX), whether the start is
// there (bit 4) and the domain's boot time (bits 5-6); one byte of lengths
// (start in the low nibble, end in the high, each 0-15 bytes); four bytes of
// export seconds; four of the v9 uptime; then the records, each the start's
// bytes and the end's, as many whole ones as there are.
//
// Checks, for every input:
// - the findings' verdict on a whole set read in place (AnyTimeFault), where
//   it gives one, is the verdict of judging each record alone (JudgeTime);
// - a record's instants (FlowInstantsOf, which skips records without an
//   absolute element at once) are those of the first pair that gives each
//   side (InstantsOfPair), a missing side taking the other's;
// - a verdict's figures are the model's instants.
#include "findings/timeverdict.h"
#include "fuzzcheck.h"
#include "netflow/netflow.h"
#include "netflow/recordtimes.h"

#include <cstdint>
#include <iterator>
#include <span>

namespace {

std::uint32_t Load32(const std::uint8_t* p) {
    return netflow::LoadBE32(p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10)
        return 0;
    const netflow::TimePair& pair =
        netflow::kTimePairs[(data[0] & 7) % std::size(netflow::kTimePairs)];
    netflow::RecordClock clock;
    clock.version = (data[0] & 8) != 0 ? 9 : 10;
    clock.exportSeconds = Load32(data + 2);
    clock.sysUptimeMs = Load32(data + 6);
    clock.arrivalMs = std::int64_t{clock.exportSeconds} * 1000 + 500;
    // The domain's boot time: none, one that fits the uptime, or the eight
    // clock bytes as they come.
    if ((data[0] & 0x60) == 0x20)
        clock.systemInitMs = clock.ExportMs() - clock.sysUptimeMs;
    else if ((data[0] & 0x60) == 0x40)
        clock.systemInitMs =
            static_cast<std::int64_t>(std::uint64_t{Load32(data + 2)} << 32 | Load32(data + 6));

    TimeSpot spot{pair.kind, pair.start, pair.end};
    spot.hasStart = (data[0] & 16) != 0;
    spot.startLength = spot.hasStart ? data[1] & 15 : 0;
    spot.endLength = static_cast<std::uint16_t>(data[1] >> 4);
    spot.startOffset = 0;
    spot.endOffset = spot.startLength;
    const std::size_t stride = std::size_t{spot.startLength} + spot.endLength;
    if (stride == 0)
        return 0;
    const std::span<const std::uint8_t> body(data + 10, size - 10);
    const auto count = static_cast<std::uint32_t>(body.size() / stride);

    bool anyFault = false;
    for (std::uint32_t r = 0; r < count; ++r) {
        const std::uint8_t* record = body.data() + r * stride;
        const netflow::FieldValue start =
            spot.hasStart ? netflow::FieldValue{record, spot.startLength} : netflow::FieldValue{};
        const netflow::FieldValue end{record + spot.endOffset, spot.endLength};
        const TimeVerdict v = JudgeTime(pair.kind, start, end, {}, clock);
        anyFault |= v.endBeforeStart || v.endAfterExport;

        const netflow::PairInstants pairInstants =
            netflow::InstantsOfPair(pair.kind, start, end, {}, clock);
        if (v.endAfterExport && v.afterExport[2] == 1) {
            FUZZ_CHECK(pairInstants.end.has_value());
            FUZZ_CHECK(v.afterExport[0] == *pairInstants.end);
            FUZZ_CHECK(v.afterExport[0] - v.afterExport[1] > kEndAfterExportSlackMs);
        }
        if (v.endBeforeStart && v.beforeStart[2] == 1) {
            FUZZ_CHECK(pairInstants.start && pairInstants.end);
            FUZZ_CHECK(v.beforeStart[0] == *pairInstants.start);
            FUZZ_CHECK(v.beforeStart[1] == *pairInstants.end);
        }
        for (const std::optional<std::int64_t>& side : {pairInstants.start, pairInstants.end})
            if (side && pair.kind != netflow::TimeKind::Uptime)
                FUZZ_CHECK(*side >= -netflow::kMaxInstantMs && *side <= netflow::kMaxInstantMs);

        // The record as the flow view reads it: this pair's elements alone.
        netflow::RecordValues values;
        values.values[static_cast<std::size_t>(pair.start)] = start;
        values.values[static_cast<std::size_t>(pair.end)] = end;
        const netflow::FlowInstants flow = netflow::FlowInstantsOf(values, clock);
        std::optional<std::int64_t> startMs = pairInstants.start, endMs = pairInstants.end;
        if (!startMs)
            startMs = endMs;
        if (!endMs)
            endMs = startMs;
        FUZZ_CHECK(flow.known == startMs.has_value());
        if (flow.known) {
            FUZZ_CHECK(flow.startMs == *startMs);
            FUZZ_CHECK(flow.endMs == *endMs);
        }
    }

    const std::optional<bool> quick = AnyTimeFault(spot, body.data(), stride, count, clock);
    if (quick)
        FUZZ_CHECK(*quick == anyFault);
    return 0;
}
