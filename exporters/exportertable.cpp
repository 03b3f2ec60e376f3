/*
 * Turns each stream's StreamFigures into the words of the exporters table. Private helpers format
 * clock offsets, missed counts, sFlow sampling ranges and rates, and the public text functions
 * name the exporter, version, stream and sFlow source. Each column has one cell function, an
 * optional sort value and an optional tooltip, all gathered in kExporterColumnTable; its rows must
 * follow ExporterColumn's order, which the static_assert checks at compile time. ExporterTableCsv
 * walks the same table, so the CSV and the window show the same texts in the same column order.
 */
#include "exporters/exportertable.h"

#include "exporters/csvfield.h"
#include "exporters/samplingtext.h"
#include "report/endpointtext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// The sign is always written, so zero shows as "+0" and -1500 as "-1500".
std::string Signed(std::int64_t value) {
    std::string text(1, value >= 0 ? '+' : '-');
    text += std::to_string(std::llabs(value));
    return text;
}

std::string ClockOffsetText(const StreamFigures& s) {
    if (!s.hasClockOffset)
        return {};
    if (s.clockResolutionMs >= 1000) {
        // The exporter's clock is whole seconds, cut off: the offset lies
        // within the second below the difference, so whole seconds are shown.
        std::int64_t seconds = s.clockOffsetMs / 1000;
        // Division truncates toward zero, so a negative offset with a remainder is moved one
        // second down: -1500 ms gives -1, then -2, shown "-2 s (1 s)"; +1500 ms gives "+1 s (1
        // s)".
        if (s.clockOffsetMs % 1000 != 0 && s.clockOffsetMs < 0)
            --seconds;
        return Signed(seconds) + " s (1 s)";
    }
    // Offsets under ten seconds either way stay in milliseconds ("+250 ms (1 ms)"); larger ones
    // print as seconds with three decimals, so 12345 ms gives "+12.345 s (1 ms)".
    if (std::llabs(s.clockOffsetMs) < 10'000)
        return Signed(s.clockOffsetMs) + " ms (1 ms)";
    char text[64];
    std::snprintf(text, sizeof text, "%+.3f s (1 ms)", static_cast<double>(s.clockOffsetMs) / 1000);
    return text;
}

std::string MissedText(const StreamFigures& s) {
    const char* unit = nullptr;
    // The word follows the count, so 1 gives "1 flow" and 0 gives "0 flows"; a stream whose unit
    // is None gives an empty cell rather than "0".
    switch (s.unit) {
    case SequenceUnit::Flows:
        unit = s.missed == 1 ? "flow" : "flows";
        break;
    case SequenceUnit::Datagrams:
        unit = s.missed == 1 ? "datagram" : "datagrams";
        break;
    case SequenceUnit::Records:
        unit = s.missed == 1 ? "record" : "records";
        break;
    case SequenceUnit::None:
        return {};
    }
    std::string text = std::to_string(s.missed) + " " + unit;
    // An sFlow agent's missed samples follow its datagrams, e.g. "3 datagrams, 2 samples", and
    // only when at least one sample was missed.
    if (s.key.sflow && s.sflow.samplesMissed > 0)
        text += ", " + std::to_string(s.sflow.samplesMissed) +
                (s.sflow.samplesMissed == 1 ? " sample" : " samples");
    return text;
}

// The sampling rates of an agent's flow samples: one rate, or the range.
std::string SflowSamplingText(const SflowStreamFigures& f) {
    // Zero in `lowest` stands for "none seen yet". Sources without flow samples are skipped, so
    // counter-only sources cannot widen the range: rates 256 and 1024 give "1 in 256 to 1 in
    // 1024", equal rates give "1 in 256", and no flow samples at all gives empty text.
    std::uint32_t lowest = 0, highest = 0;
    for (const SflowSourceFigures& source : f.sources) {
        if (source.flowSamples == 0)
            continue;
        if (lowest == 0 || source.samplingRate < lowest)
            lowest = source.samplingRate;
        highest = std::max(highest, source.samplingRate);
    }
    if (highest == 0)
        return {};
    std::string text = "1 in " + std::to_string(lowest);
    if (highest != lowest)
        text += " to 1 in " + std::to_string(highest);
    return text;
}

std::string RateText(double perSecond) {
    char text[32];
    // Below 10 one decimal is kept ("2.5"), from 10 up whole numbers ("1234").
    std::snprintf(text, sizeof text, perSecond < 10 ? "%.1f" : "%.0f", perSecond);
    return text;
}

} // namespace

std::string ExporterText(const StreamKey& key) {
    if (key.sflow) // the agent, whichever port it sends from
        return key.address;
    return EndpointText(key.address, key.port);
}

// -1 is the key's version when the datagram was too short to say; 10 is shown as IPFIX, and any
// other number as "v" and the number, e.g. "v5".
std::string VersionText(int version) {
    switch (version) {
    case -1:
        return "?";
    case 10:
        return "IPFIX";
    default: {
        std::string text = "v";
        text += std::to_string(version);
        return text;
    }
    }
}

std::string StreamText(const StreamKey& key) {
    // Identity is checked first, so a key without one is "unknown" whatever its version or sflow
    // flag.
    if (!key.hasIdentity)
        return "unknown";
    if (key.sflow)
        return "sub-agent " + std::to_string(key.streamId);
    switch (key.version) {
    case 5:
        // The v5 number packs the engine type above the low 8 bits and the engine ID in them:
        // 0x0102 gives "engine 1/2".
        return "engine " + std::to_string(key.streamId >> 8) + "/" +
               std::to_string(key.streamId & 0xFF);
    case 9:
        return "source " + std::to_string(key.streamId);
    case 10:
        return "domain " + std::to_string(key.streamId);
    default:
        // A version other than 5, 9 or 10 with an identity gets an empty cell.
        return {};
    }
}

std::string SflowSourceText(const SflowSourceFigures& source) {
    const std::string index = std::to_string(source.sourceIndex);
    // Types 0 to 2 get a name; any other shows its raw number, e.g. "type 9 index 1".
    switch (source.sourceType) {
    case 0:
        return "ifIndex " + index;
    case 1:
        return "VLAN " + index;
    case 2:
        return "entity " + index;
    default:
        return "type " + std::to_string(source.sourceType) + " index " + index;
    }
}

namespace {

// ---------------------------------------------------------------- cells

std::string ExporterCell(const StreamFigures& s, DateTimeText&) {
    return ExporterText(s.key);
}
std::string VersionCell(const StreamFigures& s, DateTimeText&) {
    // An sFlow agent shows "sFlow v5" whatever its key's version field holds.
    return s.key.sflow ? "sFlow v5" : VersionText(s.key.version);
}
std::string StreamCell(const StreamFigures& s, DateTimeText&) {
    return StreamText(s.key);
}
std::string DatagramsCell(const StreamFigures& s, DateTimeText&) {
    return std::to_string(s.datagrams);
}
std::string RecordsCell(const StreamFigures& s, DateTimeText&) {
    return std::to_string(s.records);
}
std::string RateCell(const StreamFigures& s, DateTimeText&) {
    return RateText(s.recordsPerSecond);
}
std::string MissedCell(const StreamFigures& s, DateTimeText&) {
    return MissedText(s);
}
std::string AgentDropsCell(const StreamFigures& s, DateTimeText&) {
    // NetFlow streams get an empty cell rather than "0", as they have no agent drops field.
    return s.key.sflow ? std::to_string(s.sflow.agentDrops) : std::string();
}
std::string OutOfOrderCell(const StreamFigures& s, DateTimeText&) {
    return std::to_string(s.outOfOrder);
}
std::string RestartsCell(const StreamFigures& s, DateTimeText&) {
    return std::to_string(s.restarts);
}
std::string ClockOffsetCell(const StreamFigures& s, DateTimeText&) {
    return ClockOffsetText(s);
}
// The one place the sampling cell's text is made.
std::string SamplingCell(const StreamFigures& s, DateTimeText&) {
    return s.key.sflow ? SflowSamplingText(s.sflow) : SamplingText(s.sampling);
}
std::string MalformedCell(const StreamFigures& s, DateTimeText&) {
    return std::to_string(s.MalformedTotal());
}
std::string LastSeenCell(const StreamFigures& s, DateTimeText& timeText) {
    return timeText.Format(s.lastSeenMs);
}

// ---------------------------------------------------------------- sort values

double DatagramsValue(const StreamFigures& s) {
    // Every sort value is a double so that one comparison serves counts, rates and offsets; counts
    // above 2^53 lose precision in the conversion.
    return static_cast<double>(s.datagrams);
}
double RecordsValue(const StreamFigures& s) {
    return static_cast<double>(s.records);
}
double RateValue(const StreamFigures& s) {
    return s.recordsPerSecond;
}
double MissedValue(const StreamFigures& s) {
    return static_cast<double>(s.missed);
}
// NetFlow streams, which cannot say, sort before every agent.
double AgentDropsValue(const StreamFigures& s) {
    // With -1, NetFlow streams sort below an agent reporting 0 drops.
    return s.key.sflow ? static_cast<double>(s.sflow.agentDrops) : -1;
}
double OutOfOrderValue(const StreamFigures& s) {
    return static_cast<double>(s.outOfOrder);
}
double RestartsValue(const StreamFigures& s) {
    return static_cast<double>(s.restarts);
}
// A stream without an offset sorts before every offset.
double ClockOffsetValue(const StreamFigures& s) {
    // Negative infinity sorts below any real offset, including large negative ones.
    return s.hasClockOffset ? static_cast<double>(s.clockOffsetMs)
                            : -std::numeric_limits<double>::infinity();
}
double MalformedValue(const StreamFigures& s) {
    return static_cast<double>(s.MalformedTotal());
}
double LastSeenValue(const StreamFigures& s) {
    return static_cast<double>(s.lastSeenMs);
}

} // namespace

// Each row gives column, title, tooltip, widest sample text, numeric flag, cell function, sort
// function and tooltip function; a null sort function sorts by the cell's text, and only Sampling
// and Malformed have a cell tooltip.
constexpr ExporterColumnInfo kExporterColumnTable[kExporterColumns] = {
    {ExporterColumn::Exporter, "Exporter", "Sender's address and port; an sFlow agent's address",
     "255.255.255.255:65535", false, ExporterCell, nullptr, nullptr},
    {ExporterColumn::Version, "Version", "NetFlow version of the stream, or sFlow v5", "sFlow v5",
     false, VersionCell, nullptr, nullptr},
    {ExporterColumn::Stream, "Stream",
     "The stream within the exporter: v5 engine type/ID, v9 source ID, IPFIX observation domain, "
     "sFlow sub-agent ID",
     "sub-agent 4294967295", false, StreamCell, nullptr, nullptr},
    {ExporterColumn::Datagrams, "Datagrams", "Datagrams received", "4294967295", true,
     DatagramsCell, DatagramsValue, nullptr},
    {ExporterColumn::Records, "Records", "Flow records received", "4294967295", true, RecordsCell,
     RecordsValue, nullptr},
    {ExporterColumn::RecordsPerSecond, "Records/s", "Records per second over the last 10 seconds",
     "1000000", true, RateCell, RateValue, nullptr},
    {ExporterColumn::Missed, "Missed",
     "What the sequence numbers say never arrived; for sFlow, datagrams and then samples",
     "4294967295 datagrams", true, MissedCell, MissedValue, nullptr},
    {ExporterColumn::AgentDrops, "Agent drops",
     "Packets an sFlow agent says it dropped itself (drops field) while listening; not loss on "
     "the way",
     "4294967295", true, AgentDropsCell, AgentDropsValue, nullptr},
    {ExporterColumn::OutOfOrder, "Out of order",
     "Datagrams that arrived behind the expected sequence number", "4294967295", true,
     OutOfOrderCell, OutOfOrderValue, nullptr},
    {ExporterColumn::Restarts, "Restarts",
     "Exporter restarts: sequence far back or further ahead than it could be, or uptime over "
     "60 s lower",
     "4294967295", true, RestartsCell, RestartsValue, nullptr},
    {ExporterColumn::ClockOffset, "Clock offset",
     "Arrival time minus the exporter's clock, latest; resolution in brackets",
     "+86400.000 s (1 ms)", true, ClockOffsetCell, ClockOffsetValue, nullptr},
    {ExporterColumn::Sampling, "Sampling",
     "Sampling the exporter announces; an sFlow agent's tooltip lists its sources",
     "deterministic, 1 in 16383", false, SamplingCell, nullptr, SflowSourcesDetail},
    {ExporterColumn::Malformed, "Malformed",
     "Malformed datagrams; the cell's tooltip names the kinds", "4294967295", true, MalformedCell,
     MalformedValue, MalformedDetail},
    {ExporterColumn::LastSeen, "Last seen", "Arrival time of the latest datagram",
     "00/00/0000 00:00:00 PM", false, LastSeenCell, LastSeenValue, nullptr},
};

// The immediately invoked lambda runs at compile time; a row moved out of ExporterColumn's order
// fails the build, since ExporterColumnOf indexes the table by the enum's value.
static_assert(
    [] {
        for (int c = 0; c < kExporterColumns; ++c) {
            if (static_cast<int>(kExporterColumnTable[c].column) != c)
                return false;
        }
        return true;
    }(),
    "the column table follows ExporterColumn");

std::string MalformedDetail(const StreamFigures& s) {
    // These names are indexed by MalformedKind's order, so a new kind needs its name here at the
    // same place.
    static const char* const kNames[kMalformedKinds] = {
        "shorter than header", "cut", "count above 30", "set for an unknown template",
        "bad set length"};
    std::string text;
    for (std::size_t kind = 0; kind < kMalformedKinds; ++kind) {
        // Kinds with no datagrams are skipped and ", " goes only between entries, so a stream with
        // none gives empty text.
        if (s.malformed[kind] == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += std::to_string(s.malformed[kind]) + " " + kNames[kind];
    }
    return text;
}

std::string SflowSourcesDetail(const StreamFigures& s) {
    std::string text;
    for (const SflowSourceFigures& source : s.sflow.sources) {
        if (!text.empty())
            text += '\n';
        text += SflowSourceText(source) + ":";
        // The rate is shown only for sources that sent flow samples; lines are joined with '\n',
        // with none after the last.
        if (source.flowSamples > 0)
            text += " 1 in " + std::to_string(source.samplingRate) + ",";
        text += " " + std::to_string(source.flowSamples) + " flow samples, " +
                std::to_string(source.counterSamples) + " counter samples, " +
                std::to_string(source.samplesMissed) + " missed, " +
                std::to_string(source.agentDrops) + " dropped by the agent";
    }
    return text;
}

std::string ThisComputerLine(long long droppedDatagrams, int receiveBufferBytes) {
    if (receiveBufferBytes <= 0)
        return "This computer: no socket has listened since the program started";
    std::string text = "This computer: ";
    if (droppedDatagrams < 0)
        text += "the system does not say how many datagrams our socket dropped";
    else
        text += std::to_string(droppedDatagrams) +
                (droppedDatagrams == 1 ? " datagram" : " datagrams") +
                " dropped by our socket since start";
    // The buffer size is whole KiB, rounded down: 8388608 bytes gives 8192 KiB, 1000 bytes gives 0
    // KiB.
    text += "; receive buffer " + std::to_string(receiveBufferBytes / 1024) + " KiB";
    return text;
}

// The header row comes from the table's titles, then each stream runs through every column's cell
// function in table order, so CSV columns match the window's.
std::string ExporterTableCsv(const std::vector<StreamFigures>& streams, DateTimeText& timeText,
                             std::string_view lineEnd) {
    std::string out;
    for (int c = 0; c < kExporterColumns; ++c) {
        if (c > 0)
            out += ',';
        AppendCsvField(out, kExporterColumnTable[c].title);
    }
    out += lineEnd;
    for (const StreamFigures& s : streams) {
        for (int c = 0; c < kExporterColumns; ++c) {
            if (c > 0)
                out += ',';
            AppendCsvField(out, kExporterColumnTable[c].text(s, timeText));
        }
        // Every line, the last one included, ends with `lineEnd`.
        out += lineEnd;
    }
    return out;
}
