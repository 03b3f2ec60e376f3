// One table of time cases, read by every consumer of the time model: the
// model itself, the flow view, the Templates window's value text and the
// findings must tell the same instants.
#include "findings/findingstreams.h"
#include "findings/findingtext.h"
#include "netflow/elementregistry.h"
#include "netflow/messagedecoder.h"
#include "netflow/recordtimes.h"
#include "report/fieldvaluetext.h"
#include "report/templatedreport.h"
#include "support/datagrambuilder.h"
#include "support/fuzzseeds.h"
#include "support/utcdatetimetext.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using findingtest::Listening;

// 2024-03-05 12:00:00 UTC; datagrams arrive half a second later.
constexpr std::uint32_t kExportSeconds = 1'709'640'000;
// Epoch milliseconds of the export second, 1,709,640,000,000. Each decoder is told the arrival,
// 500 ms later.
constexpr std::int64_t kExportMs = std::int64_t{kExportSeconds} * 1000;
constexpr std::int64_t kArrivalMs = kExportMs + 500;
// 2024-03-05 11:00:10.250 and 11:30:20.750.
constexpr std::int64_t kStart = kExportMs - 3'589'750;
// The 250 and 750 ms parts of kStart and kEnd are dropped by the second-level texts the table
// expects.
constexpr std::int64_t kEnd = kExportMs - 1'779'250;
// 2024-03-01 00:00:00.
constexpr std::int64_t kBoot = kExportMs - 4 * 86'400'000LL - 12 * 3'600'000LL;
// Only the top bit is set. This lies far above the 2^52 bound that the "just past the bound" row
// crosses, so rows using it expect raw hex text or no instant.
constexpr std::uint64_t kHostile = 0x8000000000000000ull;

// Milliseconds since `boot`, written by Be in 4 bytes. For example, kStart gives 388,800,000 -
// 3,589,750 = 385,210,250. Callers keep the difference within 0 to 2^32 - 1.
WireBytes SinceBoot(std::int64_t at, std::int64_t boot = kBoot) {
    return Be(static_cast<std::uint64_t>(at - boot), 4);
}
// Absolute Unix milliseconds in 8 bytes, the form the 152/153 rows carry.
WireBytes Ms(std::int64_t at) {
    return Be(static_cast<std::uint64_t>(at), 8);
}
// NTP timestamp of `unixMs` in the era that starts in 1900.
WireBytes Ntp(std::int64_t unixMs) {
    // Adding 2,208,988,800, the seconds from 1900 to 1970, puts the value in NTP's first era.
    // unixMs must be non-negative, or / and % give negative parts.
    const auto seconds = static_cast<std::uint64_t>(unixMs / 1000 + 2'208'988'800);
    // The millisecond remainder is scaled to a 32-bit fraction and nudged up by one. For example,
    // 250 ms gives 1,073,741,824 + 1.
    const std::uint64_t fraction = (static_cast<std::uint64_t>(unixMs % 1000) << 32) / 1000 + 1;
    return Be(seconds << 32 | fraction, 8);
}

// One table row: the fields and values a datagram carries, and what the model, flow view, value
// text and findings must each report for it.
struct TimeCase {
    const char* name;
    int version;
    std::vector<Field> fields; // after the two addresses
    // Values pair with fields by index, each sized as its field declares.
    std::vector<WireBytes> values;
    // "yyyy-MM-dd HH:mm:ss", empty when the record states no time.
    std::string start, end;
    // The Templates window's text of each dateTime value, in field order.
    std::vector<std::string> valueTexts;
    std::set<std::string> codes;                   // end-before-start and end-after-export only
    std::optional<std::uint64_t> optionsBoot = {}; // an options record's 160 first
    // Read only when building version 9 datagrams, and copied into every timeverdict seed.
    std::uint32_t uptime = 1'000'000;              // v9 header
};

// Built once on first call, then shared by both tests.
const std::vector<TimeCase>& Cases() {
    const std::string start = "2024-03-05 11:00:10", end = "2024-03-05 11:30:20";
    // The boot time lies 2^32 + 10,000 ms before the export. Start uptime 4,294,960,000 then lands
    // 17,296 ms before the export, at 11:59:42, while end 3,000 counts past the wrap, 7,000 ms
    // before it, at 11:59:53.
    const std::int64_t wrappedBoot = kExportMs - (1LL << 32) - 10'000;
    // Take the wrapped v9 row, with header uptime 5,000. Its start lies 5,000 + 7,296 = 12,296 ms
    // back, which from the arrival at 12:00:00.500 reads 11:59:48. Its end lies 6,296 ms back,
    // which reads 11:59:54.
    static const std::vector<TimeCase> cases = {
        {"seconds",
         10,
         {{150, 4}, {151, 4}},
         {Be(kStart / 1000, 4), Be(kEnd / 1000, 4)},
         start,
         end,
         {start, end},
         {}},
        {"milliseconds",
         10,
         {{152, 8}, {153, 8}},
         {Ms(kStart), Ms(kEnd)},
         start,
         end,
         {start, end},
         {}},
        {"NTP microseconds",
         10,
         {{154, 8}, {155, 8}},
         {Ntp(kStart), Ntp(kEnd)},
         start,
         end,
         {start, end},
         {}},
        {"NTP nanoseconds",
         10,
         {{156, 8}, {157, 8}},
         {Ntp(kStart), Ntp(kEnd)},
         start,
         end,
         {start, end},
         {}},
        {"NTP seconds with the top bit clear lie in the era from 2036",
         10,
         {{154, 8}, {155, 8}},
         {Be(std::uint64_t{1'709'636'410} << 32, 8), Be(std::uint64_t{1'709'638'220} << 32, 8)},
         "2090-04-11 17:28:26",
         "2090-04-11 17:58:36",
         {"2090-04-11 17:28:26", "2090-04-11 17:58:36"},
         {"end-after-export"}},
        {"NTP's last second of the 1900 era",
         10,
         {{156, 8}, {157, 8}},
         {Ntp(kStart), Be(0xFFFFFFFF'FFFFFFFFull, 8)},
         start,
         "2036-02-07 06:28:15",
         {start, "2036-02-07 06:28:15"},
         {"end-after-export"}},
        {"seconds' last value",
         10,
         {{151, 4}},
         {Be(0xFFFFFFFF, 4)},
         "2106-02-07 06:28:15",
         "2106-02-07 06:28:15",
         {"2106-02-07 06:28:15"},
         {"end-after-export"}},
        {"delta microseconds before the export time",
         10,
         {{158, 4}, {159, 4}},
         {Be(3'589'750'000, 4), Be(1'779'250'000, 4)},
         start,
         end,
         {},
         {}},
        {"uptimes from the record's own boot time",
         10,
         {{160, 8}, {22, 4}, {21, 4}},
         // Midnight reads as the date alone.
         {Ms(kBoot), SinceBoot(kStart), SinceBoot(kEnd)},
         start,
         end,
         {"2024-03-01"},
         {}},
        {"uptimes from the options record's boot time",
         10,
         {{22, 4}, {21, 4}},
         {SinceBoot(kStart), SinceBoot(kEnd)},
         start,
         end,
         {},
         {},
         static_cast<std::uint64_t>(kBoot)},
        {"uptimes from the options boot time, ending 5 s after the export",
         10,
         {{22, 4}, {21, 4}},
         {SinceBoot(kStart), SinceBoot(kExportMs + 5000)},
         start,
         "2024-03-05 12:00:05",
         {},
         {"end-after-export"},
         static_cast<std::uint64_t>(kBoot)},
        {"IPFIX uptimes that wrapped before the export",
         10,
         {{160, 8}, {22, 4}, {21, 4}},
         {Ms(wrappedBoot), Be(4'294'960'000u, 4), Be(3'000, 4)},
         "2024-03-05 11:59:42",
         "2024-03-05 11:59:53",
         {"2024-01-15 18:57:02"},
         {}},
        {"IPFIX uptimes without any boot time",
         10,
         {{22, 4}, {21, 4}},
         {Be(1, 4), Be(2, 4)},
         "",
         "",
         {},
         {}},
        {"v9 uptimes placed back from the arrival",
         9,
         {{22, 4}, {21, 4}},
         {Be(400'000, 4), Be(900'000, 4)},
         "2024-03-05 11:50:00",
         "2024-03-05 11:58:20",
         {},
         {}},
        {"v9 uptime that wrapped after the flow",
         9,
         {{22, 4}, {21, 4}},
         {Be(4'294'960'000u, 4), Be(4'294'966'000u, 4)},
         "2024-03-05 11:59:48",
         "2024-03-05 11:59:54",
         {},
         {},
         {},
         5'000},
        {"v9 last switched past the uptime",
         9,
         {{22, 4}, {21, 4}},
         {Be(990'000, 4), Be(1'003'000, 4)},
         "2024-03-05 11:59:57",
         "2024-03-05 12:00:00",
         {},
         {"end-after-export"}},
        {"v9 with absolute milliseconds",
         9,
         {{152, 8}, {153, 8}},
         {Ms(kStart), Ms(kEnd)},
         start,
         end,
         {start, end},
         {}},
        {"absolute milliseconds beside uptimes without a boot time",
         10,
         {{152, 8}, {153, 8}, {22, 4}, {21, 4}},
         {Ms(kStart), Ms(kEnd), Be(1, 4), Be(2, 4)},
         start,
         end,
         {start, end},
         {}},
        {"only an end: the start takes it", 10, {{153, 8}}, {Ms(kEnd)}, end, end, {end}, {}},
        {"ends before it starts",
         10,
         {{152, 8}, {153, 8}},
         {Ms(kEnd), Ms(kStart)},
         end,
         start,
         {end, start},
         {"end-before-start"}},
        // Hostile values state no instant: the other side stands in.
        {"hostile end milliseconds",
         10,
         {{152, 8}, {153, 8}},
         {Ms(kStart), Be(kHostile, 8)},
         start,
         start,
         {start, "8000000000000000"},
         {}},
        {"hostile start milliseconds",
         10,
         {{152, 8}, {153, 8}},
         {Be(0xFFFFFFFF'FFFFFFFFull, 8), Ms(kEnd)},
         end,
         end,
         {"ffffffffffffffff", end},
         {}},
        {"milliseconds just past the bound",
         10,
         {{152, 8}, {153, 8}},
         {Ms(kStart), Be((1ull << 52) + 1, 8)},
         start,
         start,
         {start, "0010000000000001"},
         {}},
        {"hostile own boot time",
         10,
         {{160, 8}, {22, 4}, {21, 4}},
         {Be(kHostile, 8), SinceBoot(kStart), SinceBoot(kEnd)},
         "",
         "",
         {"8000000000000000"},
         {}},
        {"hostile options boot time",
         10,
         {{22, 4}, {21, 4}},
         {SinceBoot(kStart), SinceBoot(kEnd)},
         "",
         "",
         {},
         {},
         kHostile},
        {"hostile delta",
         10,
         {{158, 4}, {159, 8}},
         {Be(3'589'750'000, 4), Be(kHostile, 8)},
         start,
         start,
         {},
         {}},
    };
    return cases;
}

// Builds one datagram per row. Template 256 puts the two 4-byte address fields ahead of the row's
// fields, and its single data record holds two addresses followed by the row's values in order.
WireBytes DatagramOf(const TimeCase& c) {
    std::vector<Field> fields = {{8, 4}, {12, 4}};
    fields.insert(fields.end(), c.fields.begin(), c.fields.end());
    WireBytes record = Record({Address("10.0.0.1"), Address("10.0.0.2")});
    for (const WireBytes& v : c.values)
        Append(record, v);
    // Any version other than 9 yields an IPFIX message; the row's uptime enters only the v9
    // header.
    ExportBuilder b = c.version == 9 ? ExportBuilder::V9(c.uptime, kExportSeconds, 1)
                                     : ExportBuilder::Ipfix(kExportSeconds, 1);
    // An options template 300, scoped by element 149, carries element 160. This gives the data
    // record a boot time from outside itself, which the test reads back as set.systemInitMs.
    if (c.optionsBoot)
        b.OptionsTemplate(300, {{149, 4}}, {{160, 8}})
            .Data(300, {Record({Be(1, 4), Be(*c.optionsBoot, 8)})});
    // The options sets come first, so the flow data stays the last set, the one the test takes
    // with sets.back().
    return b.Template(256, fields).Data(256, {record}).Build();
}

// Keeps each line the flow report writes, so the test can compare the row's text.
struct LineRecorder : TextLineSink {
    using TextLineSink::TextLineSink;
    void AddLogLine(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

} // namespace

TEST(RecordTimes, EveryConsumerTellsTheModelsInstants) {
    DateTimeText text = UtcDateTimeText();
    for (const TimeCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // DatagramOf and the value-text loop pair fields and values by index, so unequal lengths
        // would misread the row.
        ASSERT_EQ(c.fields.size(), c.values.size());
        const WireBytes datagram = DatagramOf(c);

        // The model, as the decoder hands it the record and its set's state.
        netflow::MessageDecoder decoder;
        const netflow::DecodedMessage& message =
            decoder.Decode(datagram, {"192.0.2.1", 4739}, kArrivalMs);
        ASSERT_FALSE(message.sets.empty());
        const netflow::DecodedSet& set = message.sets.back();
        ASSERT_TRUE(set.layout);
        // Each row's datagram carries exactly one flow record.
        ASSERT_EQ(set.records, 1u);
        netflow::RecordValues values;
        (*set.Records().begin()).ReadKnown(values);
        // The clock gathers the header's times, the arrival and the set's boot time, which
        // FlowInstantsOf needs beside the record's values.
        netflow::RecordClock clock;
        clock.version = message.header.version;
        clock.sysUptimeMs = message.header.sysUptimeMs;
        clock.exportSeconds = message.header.exportSeconds;
        clock.arrivalMs = message.arrivalMs;
        clock.systemInitMs = set.systemInitMs;
        const netflow::FlowInstants instants = netflow::FlowInstantsOf(values, clock);
        // When no instant is known the expected texts are empty, as in the rows with no boot time
        // or a hostile one.
        EXPECT_EQ(instants.known ? text.Format(instants.startMs) : "", c.start);
        EXPECT_EQ(instants.known ? text.Format(instants.endMs) : "", c.end);

        // The flow view.
        {
            LineRecorder sink(UtcDateTimeText());
            netflow::MessageDecoder flowDecoder;
            ReportTemplatedFlows(flowDecoder.Decode(datagram, {"192.0.2.1", 4739}, kArrivalMs),
                                 sink);
            ASSERT_EQ(sink.lines.size(), 1u);
            // Only the line's prefix is compared: start, comma, end, comma. A row with no time
            // must therefore begin its line with ",,".
            EXPECT_EQ(sink.lines[0].substr(0, c.start.size() + c.end.size() + 2),
                      c.start + "," + c.end + ",");
        }

        // The Templates window: each dateTime value reads as its instant.
        std::vector<std::string> valueTexts;
        for (std::size_t f = 0; f < c.fields.size(); ++f) {
            // The range test assumes the enum lists the dateTime kinds contiguously, from seconds
            // to nanoseconds. Uptime and delta fields, whose rows expect no texts, fall outside
            // it.
            const netflow::DataType type = netflow::DescribeElement(c.fields[f].id, 0).type;
            // Values past the bound read as raw hex, for example kHostile as 8000000000000000.
            const std::string shown = FieldValueText(type, c.values[f], text);
            if (type >= netflow::DataType::DateTimeSeconds &&
                type <= netflow::DataType::DateTimeNanoseconds) {
                valueTexts.push_back(shown);
            }
        }
        EXPECT_EQ(valueTexts, c.valueTexts);

        // The findings judge the same instants.
        Listening listening;
        // A separate Listening decodes the same datagram and logs its findings.
        listening.Feed(datagram, 4739, kArrivalMs);
        std::set<std::string> codes;
        for (const Finding& f : listening.log.Snapshot()) {
            const std::string code(InfoOf(f.code).code);
            // Only the two time codes count; any other finding the datagram raises is ignored.
            if (code == "end-before-start" || code == "end-after-export")
                codes.insert(code);
        }
        EXPECT_EQ(codes, c.codes);
    }
}

// Writes each row as seeds (see support/fuzzseeds.h): its datagram for the
// flow view's and the findings' fuzz targets, and each pair of time
// elements it carries for the time model's differential one.
TEST(RecordTimes, TableAsFuzzSeeds) {
    const std::string folder = SeedFolder();
    // An empty folder means no seeds are wanted, so the test is skipped.
    if (folder.empty())
        GTEST_SKIP() << "TREVANIX_WRITE_SEEDS is not set";
    for (const TimeCase& c : Cases()) {
        const std::string name = "time-" + SeedName(c.name);
        const WireBytes datagram = DatagramOf(c);
        // The flow view's fuzz target takes the bare datagram.
        WriteSeed(folder, "templatedreport", name, datagram);
        WireBytes run;
        // The findings target reads runs, so the datagram is first wrapped into one.
        AppendToRun(run, datagram, 0, 0);
        WriteSeed(folder, "findings", name, run);

        // Returns the first value whose field classifies as element e, or null when the row has
        // none.
        const auto valueOf = [&c](netflow::KnownElement e) -> const WireBytes* {
            for (std::size_t f = 0; f < c.fields.size(); ++f)
                if (netflow::ClassifyElement(c.fields[f].id) == e)
                    return &c.values[f];
            return nullptr;
        };
        for (std::size_t p = 0; p < std::size(netflow::kTimePairs); ++p) {
            const netflow::TimePair& pair = netflow::kTimePairs[p];
            const WireBytes* start = valueOf(pair.start);
            const WireBytes* end = valueOf(pair.end);
            // A pair needs its end element; its start is optional.
            if (end == nullptr)
                continue;
            // The layout fuzz/timeverdict_fuzzer.cpp reads.
            const int boot = c.optionsBoot ? 0x20 : 0;
            // First byte: the pair index in the low bits, 8 for v9, 16 when a start is present,
            // 0x20 when an options boot time exists, so indexes above 7 would overlap these flags.
            // Second byte: the end's size in the high nibble and the start's in the low, so an
            // 8-byte start and end give 0x88.
            WireBytes seed = {
                static_cast<std::uint8_t>(p | (c.version == 9 ? 8 : 0) | (start ? 16 : 0) | boot),
                static_cast<std::uint8_t>(end->size() << 4 | (start ? start->size() : 0))};
            // Export seconds and the header uptime follow, 4 bytes each, whatever the version.
            Append(seed, Be(kExportSeconds, 4));
            Append(seed, Be(c.uptime, 4));
            // The start and end values are written three times over.
            for (int r = 0; r < 3; ++r) {
                if (start)
                    Append(seed, *start);
                Append(seed, *end);
            }
            // Names carry the pair index, so each pair in a row gets its own seed file.
            WriteSeed(folder, "timeverdict", SeedName(c.name) + "-" + std::to_string(p), seed);
        }
    }
}
