// Broken and hostile datagrams sent over loopback to a running collector:
// none stops the listener, none makes it report a flow the datagram does not
// hold, and the next good datagram is reported as usual.
#include "collector/collectorcontrol.h"
#include "report/memorylog.h"
#include "support/datagrambuilder.h"
#include "support/loopback.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The collector's clock is fixed at this instant, so every log line the tests expect begins with
// the same arrival text kAt.
constexpr std::int64_t kNowMs = 1700000000000; // 2023-11-14 22:13:20 UTC
const std::string kAt = "2023-11-14 22:13:20,";

using Bytes = std::vector<std::uint8_t>;

// Writes `value` big-endian into the two bytes at `at`: 0x0105 gives 0x01 then 0x05. There is no
// bounds check, so `at + 1` must be inside `out`.
void Put16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

// Builds one record for each whole 48-byte record that ends within `size` after a 24-byte header,
// then forces the header's version and count. For size 96, i = 0 ends at 72 and is kept, while i =
// 1 would end at 120 and stops the loop. For 8192, 170 records fit (24 + 170 × 48 = 8184), and 8
// bytes are left over.
Bytes Datagram(std::size_t size, std::uint16_t version, std::uint16_t count) {
    std::vector<V5Flow> flows;
    for (std::size_t i = 0; 24 + (i + 1) * 48 <= size; ++i) {
        const auto n = static_cast<std::uint8_t>(i + 1);
        flows.push_back({{10, 0, 0, n},
                         static_cast<std::uint16_t>(1000 + i),
                         {10, 0, 1, n},
                         80,
                         static_cast<std::uint32_t>(100 + i),
                         400000,
                         900000});
    }
    Bytes full = V5Datagram(1000000, flows);
    // The header is overwritten before the resize because sizes under 4 would leave no room for
    // these writes afterwards. This lets version and count disagree with the records held.
    Put16(full, 0, version);
    Put16(full, 2, count);
    // Cuts a short case below the header, or pads the rest with zero bytes, so a "record and a
    // half" has only zeros after its whole record.
    full.resize(size);
    return full;
}

// Expected flow-view line for record `i` of Datagram. Start and end match an uptime of 1000000 ms:
// 1000000 − 400000 ms puts the start 10 min before 22:13:20, and 1000000 − 900000 ms puts the end
// 100 s before it.
std::string FlowLine(std::size_t i) {
    const std::string n = std::to_string(i + 1);
    return kAt + "2023-11-14 22:03:20,2023-11-14 22:11:40,10.0.0." + n + ":" +
           std::to_string(1000 + i) + ",10.0.1." + n + ":80," + std::to_string(100 + i);
}

std::vector<std::string> FlowLines(std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
        lines.push_back(FlowLine(i));
    return lines;
}

// After each case a marker datagram shows that everything before it was seen.
const Bytes kPacketMarker = {0, 9, 0, 7};
// Packet view writes version, count and peer: the marker's bytes 0,9 and 0,7 read as version 9,
// count 7.
const std::string kPacketMarkerLine = kAt + "9,7,127.0.0.1";
const std::string kFlowMarkerLine =
    kAt + "2023-11-14 22:03:20,2023-11-14 22:11:40,10.0.0.200:1199,10.0.1.200:80,299";
Bytes FlowMarker() {
    Bytes marker = Datagram(24 + 200 * 48, 5, 0);
    marker.erase(marker.begin() + 24, marker.begin() + 24 + 199 * 48);
    // Count 1 matches the one record left, so the flow view reports it.
    Put16(marker, 2, 1);
    return marker;
}

struct Case {
    const char* name;
    Bytes datagram;
    std::vector<std::string> packetLines; // without the marker
    std::vector<std::string> flowLines;
};

// In packet view, missing header bytes read as zero: the single byte 5 gives version 5 << 8 = 1280
// and count 0. Flows come only from whole records that lie within the count. Counts of 100, 65535
// or 99 with none held give no flow, while 8192 bytes holding 170 records give only the 2 or 99
// the count names. The 8193-byte datagram gives no line in either view.
std::vector<Case> Cases() {
    const std::string peer = ",127.0.0.1";
    return {
        {"empty", {}, {kAt + "0,0" + peer}, {}},
        {"one byte", {5}, {kAt + "1280,0" + peer}, {}},
        {"header less one byte", Datagram(23, 5, 1), {kAt + "5,1" + peer}, {}},
        {"header only", Datagram(24, 5, 1), {kAt + "5,1" + peer}, {}},
        {"count 3, one record and a half",
         Datagram(24 + 48 + 24, 5, 3),
         {kAt + "5,3" + peer},
         FlowLines(1)},
        {"count 99, none held", Datagram(24, 5, 99), {kAt + "5,99" + peer}, {}},
        {"count 100", Datagram(24 + 100 * 48, 5, 100), {kAt + "5,100" + peer}, {}},
        {"count 65535", Datagram(8192, 5, 65535), {kAt + "5,65535" + peer}, {}},
        {"version 9 with records", Datagram(24 + 2 * 48, 9, 2), {kAt + "9,2" + peer}, {}},
        {"8192 bytes, count 2", Datagram(8192, 5, 2), {kAt + "5,2" + peer}, FlowLines(2)},
        {"8192 bytes, count 99", Datagram(8192, 5, 99), {kAt + "5,99" + peer}, FlowLines(99)},
        {"8193 bytes", Datagram(8193, 5, 2), {}, {}},
    };
}

// Counts the datagrams the listener took.
struct Counting : netflow::MessageConsumer {
    // Atomic because Receive's pacing reads the count while the listener adds to it.
    void Consume(const netflow::DecodedMessage&) override { ++handled; }
    std::atomic<std::size_t> handled{0};
};

struct BadDatagrams : testing::Test {
    Counting counting;
    std::atomic<std::size_t>& handled = counting.handled;
    MemoryLog log;
    // Declared after `counting` and `log`, so those exist before the collector takes them and
    // outlive it when the fixture is destroyed.
    CollectorControl control{log, [] { return kNowMs; },
                             DateTimeText(DateTimeSettings{}, QTimeZone::utc())};

    BadDatagrams() { control.AddConsumer(counting); }

    // Starts on 127.0.0.1, sends the datagrams and then the view's marker,
    // and returns the log once the marker's line is in.
    std::vector<std::string> Receive(ReportView view, const std::vector<Bytes>& datagrams,
                                     ListenOptions options = {}) {
        // The fixture runs many Receive calls, and pacing compares against datagrams sent in this
        // call only.
        handled = 0;
        // Port 0 lets the system pick a free port; LocalPort reports which one.
        control.Start("127.0.0.1", 0, view, options);
        LoopbackSender sender(control.LocalPort());
        // The packet marker, version 9, gives no flow line, so the flow view needs a marker that
        // is a real v5 record.
        const bool flow = view == ReportView::Flow;
        std::size_t sent = 0;
        for (const Bytes& datagram : datagrams) {
            EXPECT_TRUE(sender.Send(datagram));
            // Paced so that a flood never overruns the socket's buffer: at
            // most 64 datagrams ahead of the listener.
            if (++sent % 64 == 0) {
                // Waits until `handled` ≥ `sent` − 63. After the 128th send, for example, the test
                // waits for 65 consumed.
                EXPECT_TRUE(QTest::qWaitFor([&] { return handled + 64 > sent; }, 10000));
            }
        }
        EXPECT_TRUE(sender.Send(flow ? FlowMarker() : kPacketMarker));
        const std::string& marker = flow ? kFlowMarkerLine : kPacketMarkerLine;
        // All datagrams before the marker were handled once its line is last. A timeout leaves the
        // marker out, and the comparison then shows what arrived.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !log.Lines().empty() && log.Lines().back() == marker; }, 10000));
        control.Stop();
        std::vector<std::string> lines = log.Lines();
        // Only a marker that actually arrived is dropped, so a missing one stays visible in the
        // result.
        if (!lines.empty() && lines.back() == marker)
            lines.pop_back();
        return lines;
    }
};

TEST_F(BadDatagrams, EachGivesOnlyTheLinesOfWhatItHolds) {
    // Each case runs in both views. The expected lines are the view's header followed by the
    // case's lines.
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> packet{std::string(HeaderLine(ReportView::Packet))};
        packet.insert(packet.end(), c.packetLines.begin(), c.packetLines.end());
        EXPECT_EQ(Receive(ReportView::Packet, {c.datagram}), packet);

        std::vector<std::string> flow{std::string(HeaderLine(ReportView::Flow))};
        flow.insert(flow.end(), c.flowLines.begin(), c.flowLines.end());
        EXPECT_EQ(Receive(ReportView::Flow, {c.datagram}), flow);
    }
}

// Random bytes that cannot hold a whole reportable flow: any version but 5,
// or version 5 with a count of 100 or more, or too short for one record.
std::vector<Bytes> Garbage(int count) {
    // A fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<Bytes> datagrams;
    for (int i = 0; i < count; ++i) {
        // Every third datagram is under 72 bytes, which is shorter than a 24-byte header plus one
        // 48-byte record. The others are up to 1499 bytes.
        Bytes d(random() % (i % 3 == 2 ? 72 : 1500));
        for (std::uint8_t& byte : d)
            byte = static_cast<std::uint8_t>(random());
        // 100 + r % 65436 gives a count from 100 to 65535, past the counts that yield flows.
        if (d.size() >= 4 && i % 3 == 1) {
            Put16(d, 0, 5);
            Put16(d, 2, static_cast<std::uint16_t>(100 + random() % 65436));
        } else if (d.size() >= 2 && i % 3 == 0 && d[0] == 0 && d[1] == 5) {
            d[1] = 6;
        } else if (d.size() >= 4 && i % 3 == 2) {
            // The short ones are made version 5, so only their length keeps them from giving a
            // flow.
            Put16(d, 0, 5);
        }
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

TEST_F(BadDatagrams, FloodOfGarbageInventsNoFlowAndTheNextGoodOneIsReported) {
    std::vector<Bytes> datagrams = Garbage(3000);
    // The good datagram comes last; its two flows must be the only lines after the header.
    datagrams.push_back(Datagram(24 + 2 * 48, 5, 2));
    std::vector<std::string> expected{std::string(HeaderLine(ReportView::Flow))};
    for (const std::string& line : FlowLines(2))
        expected.push_back(line);
    EXPECT_EQ(Receive(ReportView::Flow, datagrams), expected);
}

TEST_F(BadDatagrams, HostileTemplateStreamKeepsTheTemplatesHeldAndInventsNoFlow) {
    // Elements 8, 12 and 1 (source address, destination address, octets), 4 bytes each. With no
    // port or time element, the expected line has empty times and port 0.
    const std::vector<Field> fields = {{8, 4}, {12, 4}, {1, 4}};
    const Bytes flow = Record({Address("10.0.0.1"), Address("10.0.0.2"), Be(7, 4)});
    // Template 256 of the v9 source is defined first, so the flood that follows must not crowd it
    // out before its data set at the end.
    std::vector<Bytes> datagrams = {ExportBuilder::V9(0, 0, 1).Template(256, fields).Build()};
    // Far more templates than the caps allow, in many domains, and broken ones.
    for (std::uint32_t domain = 0; domain < 1500; ++domain) {
        ExportBuilder many = ExportBuilder::Ipfix(0, domain);
        for (std::uint16_t id = 256; id < 276; ++id)
            many.Template(id, fields);
        datagrams.push_back(many.Build());
        // The templates here use field lengths 65535 and 0.
        datagrams.push_back(ExportBuilder::V9(0, 0, domain + 2)
                                .Template(300, {{8, 65535}, {12, 65535}})
                                .Template(301, {{8, 0}})
                                .Set(0, Be(0x0100FFFF, 4))
                                .Build());
        datagrams.push_back(ExportBuilder::Ipfix(0, domain).Set(256, Bytes(11), 0xFFFF).Build());
    }
    // The only data that can be reported: a record for the template defined in the very first
    // datagram.
    datagrams.push_back(ExportBuilder::V9(0, 0, 1).Data(256, {flow}).Build());
    const std::vector<std::string> lines =
        Receive(ReportView::Flow, datagrams, {.decodeV9Ipfix = true});
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(HeaderLine(ReportView::Flow)),
                                               kAt + ",,10.0.0.1:0,10.0.0.2:0,7"}));
}

TEST_F(BadDatagrams, FloodOfGarbageGivesOnePacketLineEach) {
    std::vector<Bytes> datagrams = Garbage(3000);
    const std::vector<std::string> lines = Receive(ReportView::Packet, datagrams);
    // One line per datagram plus the header line.
    ASSERT_EQ(lines.size(), datagrams.size() + 1);
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const Bytes& d = datagrams[i];
        // Bytes past the end read as zero, matching how the packet view pads short headers.
        const auto at = [&](std::size_t n) {
            return n < d.size() ? d[n] : 0;
        };
        EXPECT_EQ(lines[i + 1], kAt + std::to_string(at(0) << 8 | at(1)) + "," +
                                    std::to_string(at(2) << 8 | at(3)) + ",127.0.0.1");
    }
}

} // namespace
