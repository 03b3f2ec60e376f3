// What an sFlow agent sends, per source ID, as the Templates window's sFlow
// tab shows it: its record formats with their names and counts, and the
// latest generic interface and Ethernet counters with when they came.
#include "exporters/exporteraccounting.h"
#include "exporters/exportertable.h"
#include "exporters/sflowtext.h"
#include "netflow/messagedecoder.h"
#include "netflow/sflowformats.h"
#include "support/sflowbuilder.h"
#include "support/utcdatetimetext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Arrival time of the first datagram; the others follow one second apart.
constexpr std::int64_t kT0 = 1'700'000'000'000; // 2023-11-14 22:13:20 UTC

// Only the ifIndex, sequence and records are set; the rate and pool keep the builder's defaults.
WireBytes FlowSample(std::uint32_t source, std::uint32_t sequence, std::vector<WireBytes> records) {
    SflowSamplePlan s;
    s.sourceIndex = source;
    s.sequence = sequence;
    s.records = std::move(records);
    return s.Build();
}

// expanded selects the builder's expanded sample form; the ifIndex 7 case uses it and expects the
// same kind of rows.
WireBytes CounterSample(std::uint32_t source, std::uint32_t sequence,
                        std::vector<WireBytes> records, bool expanded = false) {
    SflowSamplePlan s;
    s.counters = true;
    s.expanded = expanded;
    s.sourceIndex = source;
    s.sequence = sequence;
    s.records = std::move(records);
    return s.Build();
}

// A raw packet header record around an Ethernet frame of type 0x0800, holding an IPv4 UDP
// (protocol 17) packet from port 5353 to 53.
WireBytes RawUdp(std::uint32_t frameLength = 1000) {
    return SflowRawHeader(1, frameLength,
                          EthernetFrame(0x0800, Ipv4Packet("10.0.0.1", "10.0.0.2", 17, 5353, 53)));
}

// Each source as "ifIndex 3: 0:1 raw packet header (flow record) x2, ...".
std::string Formats(const SflowStreamFigures& figures) {
    // Sources are joined by "; ", each formats entry is followed by a comma, and the last comma is
    // dropped. A source with no formats ends in ':', so nothing is removed.
    std::string text;
    for (const SflowSourceFigures& source : figures.sources) {
        if (!text.empty())
            text += "; ";
        text += SflowSourceText(source) + ":";
        for (const SflowFormatCount& f : source.formats)
            text += " " + netflow::SflowFormatText(f.counters, f.format) + " (" +
                    SflowRecordKindText(f.counters) + ") x" + std::to_string(f.records) + ",";
        // otherRecords holds the records of formats beyond the listed limit, lumped together.
        if (source.formats.otherRecords > 0)
            text += " other x" + std::to_string(source.formats.otherRecords) + ",";
        if (text.back() == ',')
            text.pop_back();
    }
    return text;
}

struct Case {
    const char* name;
    // Datagrams one second apart from kT0.
    std::vector<std::vector<WireBytes>> datagrams;
    // The expected formats text, in the form Formats builds.
    std::string formats;
    // Cells of the counters table by column title, row by row; no rows when
    // no source sent interface counters.
    std::vector<std::map<std::string, std::string>> counters;
};

std::vector<Case> Cases() {
    // Enterprise 9 formats 1 to kMax + 2, each with a 4-byte body. The expected text lists 9:1 to
    // 9:12 and puts two under other, so it matches only while kMax is 12.
    std::vector<WireBytes> manyFormats;
    for (std::uint32_t f = 1; f <= SflowFormats::kMax + 2; ++f)
        manyFormats.push_back(SflowItem(netflow::SflowFormat(9, f), Be(f, 4)));
    // In the third case, format number 1 appears as both a flow record and a counter record and is
    // counted twice, once per kind. Its FCS errors cell is empty because no Ethernet record came.
    // In the fifth case, the second counter sample replaces the values, and Last received is kT0 +
    // 2000, the third datagram's time. In the sixth, the cut-short record is counted as a format
    // but yields no counter row.
    return {
        {"a flow sample's records, counted by format",
         {{FlowSample(3, 1, {RawUdp(), SflowExtendedSwitch()}), FlowSample(3, 2, {RawUdp()})}},
         "ifIndex 3: 0:1 raw packet header (flow record) x2, 0:1001 extended switch (flow "
         "record) x1",
         {}},
        {"sampled IPv4 and another enterprise's format, read or not",
         {{FlowSample(5, 1,
                      {SflowSampledIp("10.0.0.1", "10.0.0.2", 100, 6, 1, 2),
                       SflowItem(netflow::SflowFormat(4300, 7), Be(1, 4))})}},
         "ifIndex 5: 0:3 IPv4 data (flow record) x1, 4300:7 (flow record) x1",
         {}},
        {"the same number in a flow and a counter sample is two formats",
         {{FlowSample(3, 1, {RawUdp()}), CounterSample(3, 1, {SflowInterfaceCounters(3, 10, 20)})}},
         "ifIndex 3: 0:1 raw packet header (flow record) x1, 0:1 generic interface counters "
         "(counter record) x1",
         {{{"Source", "ifIndex 3"},
           {"ifIndex", "3"},
           {"In octets", "10"},
           {"Out octets", "20"},
           {"FCS errors", ""}}}},
        {"generic and Ethernet counters, every field in its place",
         {{CounterSample(
             7, 1,
             {SflowInterfaceCounters(7, 0x1'0000'0001, 5'000'000'000), SflowEthernetCounters()},
             true)}},
         "ifIndex 7: 0:1 generic interface counters (counter record) x1, 0:2 Ethernet interface "
         "counters (counter record) x1",
         {{{"Agent", "192.0.2.10, sFlow v5, sub-agent 0"},
           {"ifIndex", "7"},
           {"ifType", "6 ethernetCsmacd"},
           {"ifSpeed", "1 Gbit/s"},
           {"Direction", "full-duplex"},
           {"Status", "admin up, oper up"},
           {"In octets", "4294967297"},
           {"In unicast", "1"},
           {"In multicast", "2"},
           {"In broadcast", "3"},
           {"In discards", "4"},
           {"In errors", "5"},
           {"In unknown protocols", "6"},
           {"Out octets", "5000000000"},
           {"Out unicast", "11"},
           {"Out broadcast", "13"},
           {"Out errors", "15"},
           {"Promiscuous", "no"},
           {"Alignment errors", "1"},
           {"FCS errors", "2"},
           {"Symbol errors", "13"},
           {"Last received", "2023-11-14 22:13:20"}}}},
        {"the latest counters win, and say when they came",
         {{CounterSample(3, 1, {SflowInterfaceCounters(3, 100, 200)})},
          {FlowSample(3, 1, {RawUdp()})},
          {CounterSample(3, 2, {SflowInterfaceCounters(3, 150, 260)})}},
         "ifIndex 3: 0:1 generic interface counters (counter record) x2, 0:1 raw packet header "
         "(flow record) x1",
         {{{"In octets", "150"}, {"Out octets", "260"}, {"Last received", "2023-11-14 22:13:22"}}}},
        {"a generic counters record cut short is counted but read no further",
         {{CounterSample(3, 1, {SflowItem(1, Be(3, 4))})}},
         "ifIndex 3: 0:1 generic interface counters (counter record) x1",
         {}},
        {"sources apart, in the order first seen",
         {{CounterSample(9, 1, {SflowInterfaceCounters(9, 1, 2)}),
           CounterSample(2, 1, {SflowInterfaceCounters(2, 3, 4)})}},
         "ifIndex 9: 0:1 generic interface counters (counter record) x1; ifIndex 2: 0:1 generic "
         "interface counters (counter record) x1",
         {{{"ifIndex", "9"}, {"In octets", "1"}}, {{"ifIndex", "2"}, {"In octets", "3"}}}},
        {"formats beyond the most listed are counted together",
         {{FlowSample(3, 1, manyFormats)}},
         "ifIndex 3: 9:1 (flow record) x1, 9:2 (flow record) x1, 9:3 (flow record) x1, 9:4 (flow "
         "record) x1, 9:5 (flow record) x1, 9:6 (flow record) x1, 9:7 (flow record) x1, 9:8 "
         "(flow record) x1, 9:9 (flow record) x1, 9:10 (flow record) x1, 9:11 (flow record) x1, "
         "9:12 (flow record) x1, other x2",
         {}},
    };
}

// Every datagram comes from the same address and port, so exactly one stream is asserted before
// its sources are read.
TEST(SflowSends, FormatsAndLatestCountersPerSource) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        netflow::MessageDecoder decoder;
        decoder.SetSflow(true);
        ExporterAccounting accounting;
        // Datagram sequence numbers start at 1 and rise by one, so nothing counts as missed.
        std::uint32_t sequence = 1;
        std::int64_t at = kT0;
        for (const std::vector<WireBytes>& samples : c.datagrams) {
            SflowDatagramPlan plan;
            plan.sequence = sequence++;
            plan.samples = samples;
            accounting.Count(decoder.Decode(plan.Build(), {"198.51.100.7", 40000}, at));
            at += 1000;
        }
        // The snapshot is taken one second after the last datagram, because at has already been
        // advanced.
        const ExporterSnapshot snapshot = accounting.Snapshot(at);
        ASSERT_EQ(snapshot.streams.size(), 1u);
        EXPECT_EQ(Formats(snapshot.streams[0].sflow), c.formats);

        // SflowCounterRows yields one row per source that sent interface counters, each holding
        // the stream index and source index into the snapshot.
        const std::vector<SflowCounterRow> rows = SflowCounterRows(snapshot);
        ASSERT_EQ(rows.size(), c.counters.size());
        DateTimeText time = UtcDateTimeText();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const StreamFigures& agent = snapshot.streams[rows[r].stream];
            const SflowSourceFigures& source = agent.sflow.sources[rows[r].source];
            for (const auto& [title, expected] : c.counters[r]) {
                // Columns are found by their title; an unknown title fails the ASSERT instead of
                // going unchecked.
                const auto column =
                    std::find_if(kSflowCounterColumns.begin(), kSflowCounterColumns.end(),
                                 [&](const SflowCounterColumnInfo& i) { return i.title == title; });
                ASSERT_NE(column, kSflowCounterColumns.end()) << title;
                // Each column renders its cell from the agent's figures and the source's figures,
                // with times formatted in UTC.
                EXPECT_EQ(column->text(agent, source, time), expected) << title;
            }
        }
    }
}

// Speeds of 10^10 and 10^8 are scaled to Gbit/s and Mbit/s, while 1500 stays in bit/s. Known
// ifType 6 gets a name, while 250 and direction 9 show only the number. Status 1 is admin up with
// oper down. For formats, the counters flag picks the naming table (0:1002 for flows, 0:2003 for
// counters), and an unknown 0:999 prints only its number pair.
TEST(SflowSends, TextsOfTheCounterValues) {
    EXPECT_EQ(InterfaceSpeedText(10'000'000'000), "10 Gbit/s");
    EXPECT_EQ(InterfaceSpeedText(100'000'000), "100 Mbit/s");
    EXPECT_EQ(InterfaceSpeedText(1'500), "1500 bit/s");
    EXPECT_EQ(InterfaceSpeedText(0), "0 bit/s");
    EXPECT_EQ(InterfaceTypeText(6), "6 ethernetCsmacd");
    EXPECT_EQ(InterfaceTypeText(250), "250");
    EXPECT_EQ(InterfaceDirectionText(2), "half-duplex");
    EXPECT_EQ(InterfaceDirectionText(9), "9");
    EXPECT_EQ(InterfaceStatusText(1), "admin up, oper down");
    EXPECT_EQ(InterfaceStatusText(0), "admin down, oper down");
    EXPECT_EQ(netflow::SflowFormatText(false, netflow::SflowFormat(0, 1002)),
              "0:1002 extended router");
    EXPECT_EQ(netflow::SflowFormatText(true, netflow::SflowFormat(0, 2003)), "0:2003 host CPU");
    EXPECT_EQ(netflow::SflowFormatText(true, netflow::SflowFormat(0, 999)), "0:999");
}

TEST(SflowSends, CountersCsvHasAHeaderAndARowPerSource) {
    netflow::MessageDecoder decoder;
    decoder.SetSflow(true);
    ExporterAccounting accounting;
    SflowDatagramPlan plan;
    // The datagram sequence is left at the builder's default; one counter sample for ifIndex 4
    // gives exactly one row.
    plan.samples = {CounterSample(4, 1, {SflowInterfaceCounters(4, 77, 88)})};
    accounting.Count(decoder.Decode(plan.Build(), {"198.51.100.7", 40000}, kT0));
    const ExporterSnapshot snapshot = accounting.Snapshot(kT0);
    DateTimeText time = UtcDateTimeText();
    // The last argument is the line ending written after the header and after each row.
    const std::string csv = SflowCountersCsv(snapshot, SflowCounterRows(snapshot), time, "\n");
    // Only the first 29 characters of the header line are compared.
    EXPECT_EQ(csv.substr(0, csv.find('\n')).substr(0, 29), "Agent,Source,ifIndex,ifType,i");
    // Fields that contain commas are quoted, and the Ethernet counter columns stay empty because
    // no Ethernet record was sent.
    EXPECT_NE(csv.find("\n\"192.0.2.10, sFlow v5, sub-agent 0\",ifIndex 4,4,6 ethernetCsmacd,1 "
                       "Gbit/s,full-duplex,\"admin up, oper up\",77,1,2,3,4,5,6,88,11,12,13,14,15,"
                       "no,,,,,,,,,,,,,,2023-11-14 22:13:20\n"),
              std::string::npos)
        << csv;
    // Exactly two line endings: the header and the single row, each ended by the given line
    // ending.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
}

} // namespace
