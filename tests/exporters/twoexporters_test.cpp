// Two export processes on one host that use one template ID in one domain:
// each keeps its own template, so each gets its own lines in the flow view
// and its own row in the Exporters table, from the one decoded message that
// both read.
#include "exporters/exporteraccounting.h"
#include "netflow/messagedecoder.h"
#include "report/datagramreport.h"
#include "support/datagrambuilder.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects each log line the report writes, using default date settings in UTC so the text is the
// same on any machine.
struct RecordingSink : TextLineSink {
    RecordingSink() : TextLineSink(DateTimeText(DateTimeSettings{}, QTimeZone::utc())) {}
    void AddLogLine(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

// One export time for every message. The arrival passed to the decoder is the same instant in
// milliseconds.
constexpr std::uint32_t kExportSeconds = 1'700'000'000;

} // namespace

TEST(TwoExportersOnOneHost, EachGetsItsOwnLinesAndRowForOneTemplateId) {
    const std::vector<Field> v4 = {{8, 4}, {12, 4}, {1, 4}};
    const std::vector<Field> v6 = {{27, 16}, {28, 16}, {7, 2}, {11, 2}, {1, 8}};
    std::vector<WireBytes> v4Records, v6Records;
    std::vector<std::string> v4Lines, v6Lines;
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i + 1);
        v4Records.push_back(
            Record({Address("10.0.0." + n), Address("10.1.0." + n), Be(100 + i, 4)}));
        // The v4 layout has no port fields, so both ports print as 0. Every line starts with two
        // empty columns.
        v4Lines.push_back(",,10.0.0." + n + ":0,10.1.0." + n + ":0," + std::to_string(100 + i));
        v6Records.push_back(Record({Address("2001:db8::" + n), Address("2001:db8:1::" + n),
                                    Be(1000 + i, 2), Be(53, 2), Be(5000 + i, 8)}));
        // IPv6 addresses are bracketed before the port, which comes from the third and fourth
        // fields.
        v6Lines.push_back(",,[2001:db8::" + n + "]:" + std::to_string(1000 + i) +
                          ",[2001:db8:1::" + n + "]:53," + std::to_string(5000 + i));
    }

    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    const DatagramReport report(true);
    RecordingSink sink;
    std::vector<std::string> expected;
    // Templates first, then data sets in turn, each exporter in sequence.
    for (std::uint32_t round = 0; round < 4; ++round) {
        // Each message carries 30 records. Starting each round at round × 30 keeps both IPFIX
        // sequences unbroken, so neither exporter shows a miss.
        ExportBuilder fromFirst = ExportBuilder::Ipfix(kExportSeconds, 0).Sequence(round * 30);
        ExportBuilder fromSecond = ExportBuilder::Ipfix(kExportSeconds, 0).Sequence(round * 30);
        // Only the first round defines 256, with different layouts from the two ports. Later data
        // sets are decoded by each exporter's own template.
        if (round == 0) {
            fromFirst.Template(256, v4);
            fromSecond.Template(256, v6);
        }
        const WireBytes first = fromFirst.Data(256, v4Records).Build();
        const WireBytes second = fromSecond.Data(256, v6Records).Build();
        // Each round sends port 4739, then port 4740, so the expected lines alternate in blocks of
        // 30 in that order.
        for (const auto& [bytes, port] : {std::pair{&first, 4739}, std::pair{&second, 4740}}) {
            const netflow::DecodedMessage& message = decoder.Decode(
                *bytes, {"192.0.2.1", static_cast<std::uint16_t>(port)}, kExportSeconds * 1000LL);
            accounting.Count(message);
            report.Report(message, ReportView::Flow, sink);
        }
        expected.insert(expected.end(), v4Lines.begin(), v4Lines.end());
        expected.insert(expected.end(), v6Lines.begin(), v6Lines.end());
    }
    EXPECT_EQ(sink.lines, expected);

    const ExporterSnapshot snapshot = accounting.Snapshot(kExportSeconds * 1000LL);
    ASSERT_EQ(snapshot.streams.size(), 2u);
    for (const StreamFigures& f : snapshot.streams) {
        SCOPED_TRACE(f.key.port);
        // Four messages of 30 records each give 120, with no loss or malformation on either
        // stream.
        EXPECT_EQ(f.datagrams, 4u);
        EXPECT_EQ(f.records, 120u);
        EXPECT_EQ(f.missed, 0u);
        EXPECT_EQ(f.MalformedTotal(), 0u);
    }
    EXPECT_EQ(snapshot.streams[0].key.port, 4739);
    EXPECT_EQ(snapshot.streams[1].key.port, 4740);
}
