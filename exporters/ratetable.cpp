/*
 * Lays out per-stream rate timelines as text rows, one per bucket, and as CSV. RateRowOf turns one
 * bucket into cells: its start in UTC and Unix seconds, its bucket sums as per-second rates, the
 * clock offset when known, and the codes of the markers that fall in it. RateRows walks every
 * series bucket by bucket. RatesCsv writes the CSV names as a header and then each row through
 * AppendCsvField. A this-computer series fills only its drops.
 */
#include "exporters/ratetable.h"

#include "exporters/csvfield.h"
#include "exporters/exportertable.h"

#include <algorithm>
#include <charconv>
#include <ctime>

// Rows are indexed by RateColumn, so this table must follow its order.
const RateColumnInfo kRateColumnTable[kRateColumns] = {
    {"Time (UTC)", "time_utc", false},
    {"Unix time", "unix_time", true},
    {"Seconds", "seconds", true},
    {"Exporter", "exporter", false},
    {"Version", "version", false},
    {"Stream", "stream", false},
    {"Records/s", "records_per_s", true},
    {"Datagrams/s", "datagrams_per_s", true},
    {"Missed/s", "missed_per_s", true},
    {"Agent drops/s", "agent_drops_per_s", true},
    {"This computer drops/s", "host_drops_per_s", true},
    {"Clock offset ms", "clock_offset_ms", true},
    {"Markers", "markers", false},
};

namespace {

std::string UtcText(std::int64_t second) {
    const std::time_t t = static_cast<std::time_t>(second);
    std::tm tm{};
    // A second that gmtime_r cannot convert is shown as the plain number.
    if (gmtime_r(&t, &tm) == nullptr)
        return std::to_string(second);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &tm);
    return std::string(text, n);
}

// A sum over `seconds` seconds, per second: whole when it divides, else to a
// tenth (never the user's decimal comma: scripts read it).
std::string PerSecond(std::int64_t sum, std::int64_t seconds) {
    // An even division stays whole, so 300 over 60 gives "5". Otherwise 310 over 60 gives "5.2".
    if (sum % seconds == 0)
        return std::to_string(sum / seconds);
    char text[32];
    // to_chars ignores the locale, so the decimal point is always a dot.
    const auto result = std::to_chars(text, text + sizeof text,
                                      static_cast<double>(sum) / static_cast<double>(seconds),
                                      std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

std::string& Cell(RateRow& row, RateColumn column) {
    return row[static_cast<std::size_t>(column)];
}

} // namespace

RateRow RateRowOf(const RateSeries& s, std::size_t bucket) {
    const StreamTimeline& t = s.timeline;
    const std::vector<RateBucket>& buckets = t.Buckets();
    const RateBucket& b = buckets[bucket];
    const std::int64_t width = t.BucketSeconds();
    // For example, first second 1000, width 10 and bucket 3 give a start of 1030.
    const std::int64_t start = t.FirstSecond() + static_cast<std::int64_t>(bucket) * width;
    RateRow row;
    Cell(row, RateColumn::Time) = UtcText(start);
    Cell(row, RateColumn::UnixTime) = std::to_string(start);
    Cell(row, RateColumn::Seconds) = std::to_string(width);
    if (s.thisComputer) {
        Cell(row, RateColumn::Exporter) = "this computer";
        // This computer's drops are kept in agentDrops but shown under HostDrops, and its other
        // rate cells stay empty.
        Cell(row, RateColumn::HostDrops) = PerSecond(b.agentDrops, width);
        return row;
    }
    Cell(row, RateColumn::Exporter) = ExporterText(s.key);
    Cell(row, RateColumn::Version) = VersionText(s.key.version);
    Cell(row, RateColumn::Stream) = StreamText(s.key);
    Cell(row, RateColumn::Records) = PerSecond(b.records, width);
    Cell(row, RateColumn::Datagrams) = PerSecond(b.datagrams, width);
    Cell(row, RateColumn::Missed) = PerSecond(b.missed, width);
    Cell(row, RateColumn::AgentDrops) = PerSecond(b.agentDrops, width);
    // The kNoClock sentinel leaves the cell empty.
    if (b.clockOffsetMs != RateBucket::kNoClock)
        Cell(row, RateColumn::ClockOffset) = std::to_string(b.clockOffsetMs);
    // Markers before the first bucket go into it, those after the last into
    // the last, as their counts did.
    std::vector<const TimelineMarker*> here;
    for (const TimelineMarker& m : t.Markers()) {
        const std::int64_t second = SecondOf(m.ms);
        // The first bucket also takes earlier markers and the last bucket later ones. A single
        // bucket takes every marker.
        if ((bucket == 0 || second >= start) &&
            (bucket + 1 == buckets.size() || second < start + width))
            here.push_back(&m);
    }
    // A stable sort keeps markers with equal times in timeline order.
    std::stable_sort(
        here.begin(), here.end(),
        [](const TimelineMarker* a, const TimelineMarker* b) { return a->ms < b->ms; });
    std::string& text = Cell(row, RateColumn::Markers);
    for (const TimelineMarker* m : here) {
        if (!text.empty())
            text += ' ';
        text += m->code;
    }
    return row;
}

std::vector<RateRow> RateRows(const std::vector<RateSeries>& series) {
    std::vector<RateRow> rows;
    // All rows of one series come before the next series.
    for (const RateSeries& s : series)
        for (std::size_t i = 0; i < s.timeline.Buckets().size(); ++i)
            rows.push_back(RateRowOf(s, i));
    return rows;
}

// The caller picks the line ending, such as "\n" or "\r\n".
std::string RatesCsv(const std::vector<RateSeries>& series, std::string_view lineEnd) {
    std::string csv;
    for (std::size_t c = 0; c < kRateColumns; ++c) {
        if (c > 0)
            csv += ',';
        csv += kRateColumnTable[c].csvName;
    }
    csv += lineEnd;
    for (const RateRow& row : RateRows(series)) {
        for (std::size_t c = 0; c < kRateColumns; ++c) {
            if (c > 0)
                csv += ',';
            AppendCsvField(csv, row[c]);
        }
        csv += lineEnd;
    }
    return csv;
}
