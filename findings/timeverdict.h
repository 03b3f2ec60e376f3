// Whether a record's flow ends before it starts or after its export, from
// the instants of the one time model (netflow/recordtimes.h): record by
// record in general, and a whole set at once for the usual fixed layouts.
#pragma once

#include "findings/findinglog.h"
#include "netflow/recordtimes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// A start and end pair that a template's records carry (the start may be
// missing), found once when the template is defined.
struct TimeSpot {
    netflow::TimeKind kind;
    netflow::KnownElement start, end;
    bool hasStart = false;
    // Where the values lie in a record of a template without variable-length fields.
    std::uint32_t startOffset = 0, endOffset = 0;
    std::uint16_t startLength = 0, endLength = 0;
};

// What one record's start and end say.
struct TimeVerdict {
    bool endBeforeStart = false;
    bool endAfterExport = false;
    FindingFigures beforeStart{}; // start, end, kind (0 uptime, 1 instant, 2 delta)
    FindingFigures afterExport{}; // end, export, kind (0 uptime, 1 instant)
};

// An end this far after the export time, or less, is none: the export time
// has whole seconds only.
inline constexpr std::int64_t kEndAfterExportSlackMs = 1000;

// One record's pair of `kind`; `init` is its systemInitTimeMilliseconds.
// Uptimes are compared as 32-bit counters that wrap, in v9 with the header's
// uptime too; the rest as instants.
TimeVerdict JudgeTime(netflow::TimeKind kind, const netflow::FieldValue& start,
                      const netflow::FieldValue& end, const netflow::FieldValue& init,
                      const netflow::RecordClock& clock);

// Whether any of `count` fixed-length records `stride` bytes apart shows a
// fault by JudgeTime, read in place for the usual layouts (v9 uptimes of 4
// bytes, instants in 8-byte ms or 4-byte s); nothing for the others, which
// are judged record by record.
std::optional<bool> AnyTimeFault(const TimeSpot& spot, const std::uint8_t* records,
                                 std::size_t stride, std::uint32_t count,
                                 const netflow::RecordClock& clock);
