// The per-second buckets of some streams as text rows: the data table beside
// the chart and the CSV that "Save as CSV..." and --rates write, so both say
// the same. Figures are per second; a bucket wider than a second (a long
// run) shows the mean of its seconds.
#pragma once

#include "exporters/exporteraccounting.h"
#include "exporters/streamtimeline.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

// One series of rows: a stream, or this computer's drops.
struct RateSeries {
    StreamKey key;
    StreamTimeline timeline;   // markers included (restarts, first findings)
    bool thisComputer = false; // the buckets' agentDrops are this computer's drops
};

enum class RateColumn {
    Time, // "2023-11-14 22:13:20Z": the bucket's start, UTC
    UnixTime,
    Seconds, // the bucket's width
    Exporter,
    Version,
    Stream,
    Records,
    Datagrams,
    Missed,
    AgentDrops,
    HostDrops,
    ClockOffset,
    Markers,
};
inline constexpr std::size_t kRateColumns = 13;

struct RateColumnInfo {
    const char* title;   // the table's header
    const char* csvName; // the CSV's header: no spaces, for scripts
    bool numeric;
};
extern const RateColumnInfo kRateColumnTable[kRateColumns];

using RateRow = std::array<std::string, kRateColumns>;

// The row of one bucket of a series.
RateRow RateRowOf(const RateSeries& series, std::size_t bucket);
// Every bucket of every series, series after series, oldest first.
std::vector<RateRow> RateRows(const std::vector<RateSeries>& series);

// The rows as CSV with a header line; every line ends in `lineEnd`.
std::string RatesCsv(const std::vector<RateSeries>& series, std::string_view lineEnd = "\n");
