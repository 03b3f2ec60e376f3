/*
 * Tests DatagramReport, which turns a decoded datagram into text lines: a packet view of version,
 * count and peer, or a flow view of start, end, source, destination and octets. Reporter pairs a
 * MessageDecoder with a DatagramReport as a listener would. RecordingSink keeps the lines, with
 * times in a German day-first form and UTC unless told. Datagrams are hand-built v5 layouts or
 * builder-made v9, IPFIX and sFlow messages. Further tests cover IPv4 text, LineBatch stamping and
 * buffer reuse, and that SystemClockMs never lags the wall clock.
 */
#include "netflow/messagedecoder.h"
#include "report/datagramreport.h"
#include "report/ipv4text.h"
#include "report/linebatch.h"
#include "support/datagrambuilder.h"
#include "support/sflowbuilder.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One v5 record's reported fields; a default Flow has zero octets and zero uptimes.
struct Flow {
    std::array<std::uint8_t, 4> src{10, 0, 0, 1};
    std::uint16_t srcPort = 1;
    std::array<std::uint8_t, 4> dst{10, 0, 0, 2};
    std::uint16_t dstPort = 2;
    std::uint32_t octets = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// Big-endian, as the export formats put numbers on the wire.
void PutBE16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

void PutBE32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    PutBE16(out, at, static_cast<std::uint16_t>(v >> 16));
    PutBE16(out, at + 2, static_cast<std::uint16_t>(v));
}

// A datagram announcing `count` records and holding `flows` after the header.
std::vector<std::uint8_t> Datagram(std::uint16_t version, std::uint16_t count, std::uint32_t uptime,
                                   const std::vector<Flow>& flows) {
    // A 24-byte header and a 48-byte record per flow, the version 5 layout; other versions reuse
    // it only for the first four bytes.
    std::vector<std::uint8_t> d(24 + 48 * flows.size());
    PutBE16(d, 0, version);
    // The count is written as given, independent of the flows held, so tests can claim more or
    // fewer records than the datagram carries.
    PutBE16(d, 2, count);
    PutBE32(d, 4, uptime);
    PutBE32(d, 8, 0x65000000); // exporter clock: not used
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const std::size_t r = 24 + 48 * i;
        const Flow& f = flows[i];
        std::copy(f.src.begin(), f.src.end(), d.begin() + r);
        std::copy(f.dst.begin(), f.dst.end(), d.begin() + r + 4);
        // Packets and protocol are fixed, since the flow view shows neither.
        PutBE32(d, r + 16, 7); // dPkts
        PutBE32(d, r + 20, f.octets);
        PutBE32(d, r + 24, f.first);
        PutBE32(d, r + 28, f.last);
        PutBE16(d, r + 32, f.srcPort);
        PutBE16(d, r + 34, f.dstPort);
        d[r + 38] = 6; // prot
    }
    return d;
}

std::vector<std::uint8_t> Datagram(std::uint16_t version, std::uint16_t count,
                                   std::size_t flowsHeld) {
    // Default flows, 1000 ms of uptime, for tests that count lines but do not read them.
    return Datagram(version, count, 1000, std::vector<Flow>(flowsHeld));
}

// Day-first date with a leading zero on the hour, as "05.03.2024 11:50:00".
DateTimeSettings German() {
    DateTimeSettings s;
    s.shortDatePattern = "dd.MM.yyyy";
    s.hourLeadingZero = true;
    return s;
}

std::int64_t UtcMs(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc()).toMSecsSinceEpoch();
}

// Makes the lines' text at once, in the German form, in UTC unless told.
struct RecordingSink : TextLineSink {
    // Defaults to the German form in UTC, so expected times below are read in UTC.
    explicit RecordingSink(DateTimeText text = DateTimeText(German(), QTimeZone::utc()))
        : TextLineSink(std::move(text)) {}
    void AddLogLine(std::string_view text) override {
        // Throws when the sink already holds throwAtLine lines, so a value of 2 fails the third
        // line; SIZE_MAX never fails.
        if (lines.size() == throwAtLine)
            throw std::runtime_error("log gone");
        lines.emplace_back(text);
    }
    std::vector<std::string> lines;
    std::size_t throwAtLine = SIZE_MAX;
};

// A listener's report: each datagram decoded, then reported.
struct Reporter {
    // The sFlow switch goes to both the decoder and the report; the v9 and IPFIX switch only to
    // the report.
    explicit Reporter(bool decodeV9Ipfix = false, bool decodeSflow = false)
        : report(decodeV9Ipfix, decodeSflow) {
        decoder.SetSflow(decodeSflow);
    }
    bool Report(const std::vector<std::uint8_t>& datagram, std::string_view peer, ReportView view,
                std::int64_t t0Ms, LineSink& sink) {
        // The peer's port is always 2055, and the message is decoded and reported in one step, as
        // a listener does.
        return report.Report(decoder.Decode(datagram, {peer, 2055}, t0Ms), view, sink);
    }
    netflow::MessageDecoder decoder;
    DatagramReport report;
};

Reporter UtcReport() {
    return Reporter();
}

// The arrival time, half a second past noon on 5 March 2024; flow times count back from it.
const std::int64_t kT0 = UtcMs(2024, 3, 5, 12, 0, 0, 500);

} // namespace

TEST(DatagramReport, PacketViewWritesOneLineForEveryDatagram) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        const char* expected;
    };
    // A header cut inside the count reads as 256: the one byte present, 0x01, becomes the high
    // byte and the missing one is taken as 0. An empty datagram reads as 0,0.
    const std::vector<Case> cases = {
        {"other version", {0x00, 0x09, 0x00, 0x03}, "9,3,10.1.2.3"},
        {"empty", {}, "0,0,10.1.2.3"},
        {"header cut inside count", {0x00, 0x05, 0x01}, "5,256,10.1.2.3"},
        {"version 5 with its records", Datagram(5, 2, 2), "5,2,10.1.2.3"},
        {"largest numbers", Datagram(0xFFFF, 0xFFFF, 0), "65535,65535,10.1.2.3"},
    };
    Reporter report;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        report.Report(c.datagram, "10.1.2.3", ReportView::Packet, kT0, sink);
        EXPECT_EQ(sink.lines, std::vector<std::string>{c.expected});
    }
}

// The export uptime is 1,000,000 ms. The web flow began 600,000 ms and ended 100,000 ms before the
// export, so at kT0 it spans 11:50:00 to 11:58:20, the half second dropped. Its octets,
// 0xFFFFFFFF, print as 4294967295.
TEST(DatagramReport, FlowViewWritesStartEndSourceDestinationAndSize) {
    Flow web;
    web.src = {192, 168, 1, 10};
    web.srcPort = 1025;
    web.dst = {10, 0, 0, 1};
    web.dstPort = 80;
    web.octets = 0xFFFFFFFF;
    web.first = 400'000;
    web.last = 900'000;
    // The uptime wrapped 997 s before the export, inside the flow: rule 2
    // lifts the end and the uptime with it.
    Flow wrapped;
    wrapped.src = {0, 0, 0, 0};
    wrapped.srcPort = 0;
    wrapped.dst = {255, 255, 255, 255};
    wrapped.dstPort = 65535;
    // The wrap is 997,000 ms before the export, and the end, 3,000, is 3 s after it: 11:43:23. The
    // start is 2^32 − 4,294,960,000 = 7,296 ms before the wrap, 1,007.296 s before kT0: 11:43:13.
    wrapped.first = 4'294'960'000u;
    wrapped.last = 3'000;

    RecordingSink sink;
    UtcReport().Report(Datagram(5, 2, 1'000'000, {web, wrapped}), "10.1.2.3", ReportView::Flow, kT0,
                       sink);
    EXPECT_EQ(
        sink.lines,
        (std::vector<std::string>{
            "05.03.2024 11:50:00,05.03.2024 11:58:20,192.168.1.10:1025,10.0.0.1:80,4294967295",
            "05.03.2024 11:43:13,05.03.2024 11:43:23,0.0.0.0:0,255.255.255.255:65535,0"}));
}

// Only version 5 records that are both counted and wholly present give lines; a count of 99 gives
// 99 lines and a count of 100 or more none. Extra bytes after the counted records are ignored, and
// a record missing its last byte is not reported.
TEST(DatagramReport, FlowViewReportsOnlyVersion5RecordsThatAreThere) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        std::size_t lines;
    };
    std::vector<std::uint8_t> overLong = Datagram(5, 1, 3);
    overLong.push_back(0xAB);
    std::vector<std::uint8_t> cutRecord = Datagram(5, 3, 2);
    cutRecord.resize(cutRecord.size() - 1);
    const std::vector<Case> cases = {
        {"count 0", Datagram(5, 0, 0), 0},
        {"count 99", Datagram(5, 99, 99), 99},
        {"count 100", Datagram(5, 100, 100), 0},
        {"count 65535", Datagram(5, 0xFFFF, 1), 0},
        {"version 9", Datagram(9, 3, 3), 0},
        {"version 1", Datagram(1, 1, 1), 0},
        {"empty", {}, 0},
        {"header cut short", {0x00, 0x05, 0x00, 0x01}, 0},
        {"header only", Datagram(5, 2, 0), 0},
        {"last record cut short", cutRecord, 1},
        {"fewer records than the count", Datagram(5, 5, 3), 3},
        {"more bytes than the count", overLong, 1},
    };
    Reporter report;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        report.Report(c.datagram, "10.1.2.3", ReportView::Flow, kT0, sink);
        EXPECT_EQ(sink.lines.size(), c.lines);
    }
}

// The flow started 3,600 s and ended 60 s before a datagram sent at 01:30 UTC: 00:30 UTC reads
// 01:30 in Berlin, 01:29 UTC reads 03:29 after the change.
TEST(DatagramReport, FlowBeforeADaylightSavingChangeKeepsItsLocalTime) {
    // Berlin springs forward at 01:00 UTC on 31 March 2024 (02:00 -> 03:00).
    Reporter report;
    Flow f;
    f.first = 1'000;    // 1 h before the datagram was sent
    f.last = 3'541'000; // 1 min before
    RecordingSink sink(DateTimeText(German(), QTimeZone("Europe/Berlin")));
    report.Report(Datagram(5, 1, 3'601'000, {f}), "10.1.2.3", ReportView::Flow,
                  UtcMs(2024, 3, 31, 1, 30, 0), sink);
    ASSERT_EQ(sink.lines.size(), 1u);
    // The first 40 characters are the two date-time fields of 19 characters each, with their
    // commas.
    EXPECT_EQ(sink.lines[0].substr(0, 40), "31.03.2024 01:30:00,31.03.2024 03:29:00,");
}

// With the third line throwing, Report catches the error, returns false and keeps the two lines
// already written.
TEST(DatagramReport, FailingSinkEndsOnlyThatDatagramsFlowReport) {
    Reporter report;
    RecordingSink sink;
    sink.throwAtLine = 2;
    bool reported = true;
    EXPECT_NO_THROW(reported =
                        report.Report(Datagram(5, 5, 5), "10.1.2.3", ReportView::Flow, kT0, sink));
    EXPECT_FALSE(reported) << "a failure is told, for the listener to count";
    EXPECT_EQ(sink.lines.size(), 2u);

    sink.throwAtLine = SIZE_MAX;
    // A healthy sink afterwards adds all 3 lines, 5 in all, so the failure left the report usable.
    EXPECT_TRUE(report.Report(Datagram(5, 3, 3), "10.1.2.3", ReportView::Flow, kT0, sink));
    EXPECT_EQ(sink.lines.size(), 5u);

    // The packet line is not guarded: the receiver drops the error.
    sink.throwAtLine = sink.lines.size();
    EXPECT_THROW(report.Report(Datagram(5, 0, 0), "10.1.2.3", ReportView::Packet, kT0, sink),
                 std::runtime_error);
}

TEST(DatagramReport, V9AndIpfixReachTheFlowViewOnlyWhenAskedFor) {
    // Source address, destination address and octet count, 4 bytes each, with 42 octets in every
    // record.
    const std::vector<Field> fields = {{8, 4}, {12, 4}, {1, 4}};
    const WireBytes flow = Record({Address("10.0.0.1"), Address("10.0.0.2"), Be(42, 4)});
    const std::vector<std::vector<std::uint8_t>> datagrams = {
        ExportBuilder::V9(0, 0, 1).Template(256, fields).Data(256, {flow}).Build(),
        ExportBuilder::Ipfix(0, 1).Template(256, fields).Data(256, {flow, flow}).Build(),
        Datagram(5, 1, 1),
    };
    // Takes the Reporter by value, so each call starts with a fresh decoder and report.
    const auto FlowLines = [&](Reporter report) {
        RecordingSink sink;
        for (const auto& d : datagrams)
            report.Report(d, "10.1.2.3", ReportView::Flow, kT0, sink);
        return sink.lines.size();
    };
    // Without v9 and IPFIX decoding only the v5 record gives a line; with it v9 adds 1 and IPFIX
    // 2, 4 in all.
    EXPECT_EQ(FlowLines(UtcReport()), 1u);
    EXPECT_EQ(FlowLines(Reporter(true)), 4u);

    // The packet view is the same either way.
    Reporter decoding(true);
    RecordingSink sink;
    for (const auto& d : datagrams)
        decoding.Report(d, "10.1.2.3", ReportView::Packet, kT0, sink);
    // The second field is what sits in bytes 2–3: the v9 count, here 2 for the template and the
    // data record; the IPFIX message length; and the v5 count.
    EXPECT_EQ(sink.lines,
              (std::vector<std::string>{"9,2,10.1.2.3",
                                        "10," + std::to_string(datagrams[1].size()) + ",10.1.2.3",
                                        "5,1,10.1.2.3"}));
}

TEST(DatagramReport, SflowFlowSamplesReachTheFlowViewOnlyWhenDecoded) {
    SflowSamplePlan counters;
    counters.counters = true;
    counters.records = {SflowInterfaceCounters(3, 1, 2)};
    SflowSamplePlan arp;
    arp.records = {SflowRawHeader(1, 60, EthernetFrame(0x0806, WireBytes(28, 0)))};
    SflowSamplePlan v6;
    v6.records = {SflowSampledIp("2001:db8::1", "2001:db8::2", 1280, 6, 443, 50000)};
    SflowDatagramPlan plan;
    plan.samples = {SflowUdpSample(1, "10.0.0.1", "10.0.0.2", 5353, 53, 1000), counters.Build(),
                    arp.Build(), v6.Build()};
    const WireBytes sflow = plan.Build();

    // A sample is an instant: start and end are the arrival time. Counter
    // samples and a frame without IP give no line.
    RecordingSink flows;
    // One UDP sample with addresses and 1000 bytes, a counter sample, an ARP frame and an IPv6
    // sampled record; only the UDP and IPv6 ones give lines.
    Reporter(false, true).Report(sflow, "10.1.2.3", ReportView::Flow, kT0, flows);
    EXPECT_EQ(flows.lines,
              (std::vector<std::string>{
                  "05.03.2024 12:00:00,05.03.2024 12:00:00,10.0.0.1:5353,10.0.0.2:53,1000",
                  "05.03.2024 12:00:00,05.03.2024 12:00:00,[2001:db8::1]:443,[2001:db8::2]:50000,"
                  "1280"}));

    // Off, or with v9 and IPFIX alone: no flow line. The packet view says
    // version 0 either way, as the first two bytes do.
    for (const auto& [v9, decodeSflow] : {std::pair{false, false}, {true, false}, {false, true}}) {
        Reporter reporter(v9, decodeSflow);
        RecordingSink none, packets;
        if (!decodeSflow) {
            reporter.Report(sflow, "10.1.2.3", ReportView::Flow, kT0, none);
            EXPECT_TRUE(none.lines.empty());
        }
        reporter.Report(sflow, "10.1.2.3", ReportView::Packet, kT0, packets);
        EXPECT_EQ(packets.lines, std::vector<std::string>{"0,5,10.1.2.3"});
    }
}

TEST(DatagramReport, DatagramsOver8192BytesGiveLinesOnlyAsDecodedV9AndIpfix) {
    // An IPFIX message near the largest there is, and v5 and v9 ones just
    // over 8,192 bytes.
    const std::vector<Field> fields = {{8, 4}, {12, 4}, {1, 4}};
    // 5,000 records of 12 bytes are 60,000 bytes before headers, so the IPFIX message passes
    // 60,000.
    const std::vector<WireBytes> records(
        5000, Record({Address("10.0.0.1"), Address("10.0.0.2"), Be(42, 4)}));
    const WireBytes ipfix =
        ExportBuilder::Ipfix(0, 1).Template(256, fields).Data(256, records).Build();
    ASSERT_GT(ipfix.size(), 60000u);
    const WireBytes v9 = ExportBuilder::V9(0, 0, 1)
                             .Template(256, fields)
                             .Data(256, {records.begin(), records.begin() + 700})
                             .Build();
    // 700 records of 12 bytes, 8,400 bytes, put the v9 message just past 8,192.
    ASSERT_GT(v9.size(), 8192u);
    std::vector<std::uint8_t> v5 = Datagram(5, 2, 2);
    // A v5 header and two records padded with zeros to one byte over the limit.
    v5.resize(8193);

    struct Case {
        const char* name;
        // A reference to the locals above, which outlive the loop.
        const WireBytes& datagram;
        std::size_t decoding;    // flow lines with v9 and IPFIX decoded
        std::size_t notDecoding; // flow lines without
    };
    const Case cases[] = {{"IPFIX", ipfix, 5000, 0}, {"v9", v9, 700, 0}, {"v5", v5, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool decode : {true, false}) {
            Reporter reporter(decode);
            RecordingSink flows, packets;
            reporter.Report(c.datagram, "10.1.2.3", ReportView::Flow, kT0, flows);
            reporter.Report(c.datagram, "10.1.2.3", ReportView::Packet, kT0, packets);
            EXPECT_EQ(flows.lines.size(), decode ? c.decoding : c.notDecoding);
            // Past 8,192 bytes the packet view writes nothing, decoding or not.
            EXPECT_TRUE(packets.lines.empty());
        }
    }
    // At 8,192 bytes the packet view still has its line.
    v5.resize(8192);
    RecordingSink packets;
    Reporter().Report(v5, "10.1.2.3", ReportView::Packet, kT0, packets);
    EXPECT_EQ(packets.lines, std::vector<std::string>{"5,2,10.1.2.3"});
}

TEST(IPv4ToStr, WritesTheWireBytesInOrder) {
    // The address is copied byte for byte into a 32-bit word, so the expected text follows wire
    // order on any host byte order.
    const std::uint8_t bytes[][4] = {{10, 0, 0, 1}, {192, 168, 1, 10}, {255, 255, 255, 255}};
    const char* expected[] = {"10.0.0.1", "192.168.1.10", "255.255.255.255"};
    for (int i = 0; i < 3; ++i) {
        std::uint32_t wire;
        std::memcpy(&wire, bytes[i], 4);
        EXPECT_EQ(IPv4ToStr(wire), expected[i]);
    }
    // Every octet value in every position, appended after existing text.
    for (int value = 0; value < 256; ++value) {
        for (int position = 0; position < 4; ++position) {
            std::uint8_t address[4] = {1, 22, 133, 4};
            address[position] = static_cast<std::uint8_t>(value);
            std::uint32_t wire;
            std::memcpy(&wire, address, 4);
            std::string expected = "x";
            for (int i = 0; i < 4; ++i)
                expected += (i > 0 ? "." : "") + std::to_string(address[i]);
            std::string out = "x";
            AppendIPv4(out, wire);
            ASSERT_EQ(out, expected) << "octet " << value << " at " << position;
        }
    }
}

TEST(LineBatch, PutsTheClocksTimeInFrontOfEachLine) {
    std::int64_t now = UtcMs(2024, 3, 5, 0, 0, 0, 250);
    LineBatch batch([&now] { return now; }, DateTimeText(German(), QTimeZone::utc()));
    EXPECT_TRUE(batch.Empty());
    batch.AddLogLine("5,1,10.1.2.3");
    now += 61'000;
    batch.AddLogLine("");
    EXPECT_FALSE(batch.Empty());
    // At 00:00:00.250 the line carries only the date, while 61 s later it carries 00:01:01; an
    // empty line still gets its stamp and comma.
    EXPECT_EQ(batch.Take(), "05.03.2024,5,1,10.1.2.3\n05.03.2024 00:01:01,\n");
    EXPECT_TRUE(batch.Empty());
    // Take empties the batch, so a second Take returns empty text.
    EXPECT_EQ(batch.Take(), "");
}

TEST(LineBatch, GivenBufferIsReusedEmptyAndLeavesTheLinesUnchanged) {
    const std::int64_t now = UtcMs(2024, 3, 5, 0, 0, 0, 0);
    LineBatch batch([now] { return now; }, DateTimeText(German(), QTimeZone::utc()));
    batch.AddLogLine("a");
    // Given in mid-batch: must not disturb the lines being collected.
    std::string used = "stale text\n";
    used.reserve(4096);
    const char* usedMemory = used.data();
    // The given buffer is kept for the next batch and its stale text is discarded, so "a" and "b"
    // are taken unchanged.
    batch.Give(std::move(used));
    batch.AddLogLine("b");
    EXPECT_EQ(batch.Take(), "05.03.2024,a\n05.03.2024,b\n");

    batch.AddLogLine("c");
    const std::string next = batch.Take();
    EXPECT_EQ(next, "05.03.2024,c\n") << "nothing stale from the given buffer";
    // The memory reserved in the given buffer is where the next batch was collected.
    EXPECT_EQ(next.data(), usedMemory) << "the next batch was collected in the given buffer";

    // A smaller buffer does not replace a larger one waiting.
    std::string big;
    big.reserve(8192);
    const char* bigMemory = big.data();
    batch.Give(std::move(big));
    // The smaller buffer is given after the larger, and the larger one is still the one used.
    batch.Give(std::string("tiny"));
    batch.AddLogLine("d");
    const std::string taken = batch.Take();
    EXPECT_EQ(taken, "05.03.2024,d\n");
    EXPECT_EQ(taken.data(), bigMemory);
}

// The time column and T0 come from this clock: it must not lag the wall
// clock, or a datagram received just after a whole second is stamped with the
// second before. Repeated, since a lagging clock lags only part of the time.
TEST(SystemClockMs, ReadsTheWallClockInMillisecondsWithoutLag) {
    using namespace std::chrono;
    // Wall-clock milliseconds, truncated as SystemClockMs would be if it reads the same clock.
    const auto wallMs = [] {
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    for (int attempt = 0; attempt < 5000; ++attempt) {
        const std::int64_t before = wallMs();
        const std::int64_t read = SystemClockMs();
        const std::int64_t after = wallMs();
        // A read taken between two wall-clock reads must lie between them in milliseconds; 5,000
        // attempts catch a lag that appears only now and then.
        ASSERT_GE(read, before) << "attempt " << attempt;
        ASSERT_LE(read, after) << "attempt " << attempt;
    }
}
