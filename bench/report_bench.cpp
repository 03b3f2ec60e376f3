// How fast the report turns received datagrams into time-stamped log lines,
// measured the way the listener thread does it: each datagram decoded once,
// then reported into a LineBatch, and the batch taken after every 64
// datagrams (one receive batch). The same again with the per-exporter
// counting that the listener does from the same decoded message, to measure
// what the counting costs, and with the exporter checks after the counting,
// to measure what they cost. Into the listener's compact lines, each linked
// to its datagram's number or to none, to measure what that link costs.
#include "exporters/exporteraccounting.h"
#include "exporters/exportertimeline.h"
#include "findings/findingchecks.h"
#include "netflow/messagedecoder.h"
#include "nfsimgenerator.h"
#include "report/compactbatch.h"
#include "report/datagramreport.h"
#include "report/datetimetext.h"
#include "report/linebatch.h"
#include "tests/support/datagrambuilder.h"
#include "tests/support/sflowbuilder.h"

#include <QLocale>
#include <QTimeZone>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kReceiveBatch = 64;

// A user on a 12-hour clock in a zone with daylight saving: the longer of
// the usual date-time texts.
DateTimeText UsDateTimeText() {
    return DateTimeText(
        DateTimeSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates)),
        QTimeZone("America/New_York"));
}

// Datagrams as the simulator sends them, `records` flows each, stamped
// with the time they are made, as from a clean exporter.
std::vector<std::vector<std::uint8_t>> SimulatedDatagrams(int records, int count) {
    NfsimGenerator generator(2024);
    const std::int64_t nowNs = SystemClockMs() * 1'000'000;
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> d(NfsimGenerator::kMaxDatagramBytes);
        d.resize(generator.Next(d.data(), records, i, nowNs + i * 1'000'000));
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

// 256 datagrams of 30 IPv4 records each in the layout a software exporter
// uses (16 fields, 42 bytes), the template in the first: v9 with uptimes, or
// IPFIX with absolute milliseconds.
std::vector<std::vector<std::uint8_t>> TemplatedDatagrams(std::uint16_t version) {
    const std::int64_t nowMs = SystemClockMs();
    const std::uint16_t startElement = version == 9 ? 22 : 152;
    const std::uint16_t endElement = version == 9 ? 21 : 153;
    const std::uint16_t timeLength = version == 9 ? 4 : 8;
    const std::vector<Field> fields = {{8, 4},
                                       {12, 4},
                                       {startElement, timeLength},
                                       {endElement, timeLength},
                                       {1, 4},
                                       {2, 4},
                                       {10, 4},
                                       {14, 4},
                                       {61, 1},
                                       {136, 1},
                                       {7, 2},
                                       {11, 2},
                                       {4, 1},
                                       {6, 1},
                                       {60, 1},
                                       {5, 1}};
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::uint32_t uptime = 3'600'000;
    for (int d = 0; d < 256; ++d) {
        uptime += 40;
        const auto seconds = static_cast<std::uint32_t>(nowMs / 1000);
        ExportBuilder b =
            version == 9 ? ExportBuilder::V9(uptime, seconds, 1) : ExportBuilder::Ipfix(seconds, 1);
        // In sequence, as an exporter numbers them: datagrams for v9, records for IPFIX.
        b.Sequence(static_cast<std::uint32_t>(version == 9 ? d : d * 30));
        if (d == 0)
            b.Template(256, fields);
        std::vector<WireBytes> records;
        for (int r = 0; r < 30; ++r) {
            const int n = d * 30 + r;
            const std::uint32_t ageMs = 1000 + 997u * static_cast<std::uint32_t>(n % 300);
            const WireBytes start = version == 9
                                        ? Be(uptime - ageMs - 5000, 4)
                                        : Be(static_cast<std::uint64_t>(nowMs) - ageMs - 5000, 8);
            const WireBytes end = version == 9 ? Be(uptime - ageMs, 4)
                                               : Be(static_cast<std::uint64_t>(nowMs) - ageMs, 8);
            records.push_back(
                Record({Be(0xC0A80000u + static_cast<std::uint32_t>(n % 4096), 4),
                        Be(0x0A000001u + static_cast<std::uint32_t>(n % 64), 4), start, end,
                        Be(40 + 13u * static_cast<std::uint32_t>(n % 1000), 4), Be(3, 4), Be(1, 4),
                        Be(2, 4), Be(0, 1), Be(3, 1), Be(1024 + n % 60000, 2), Be(443, 2), Be(6, 1),
                        Be(0x1B, 1), Be(4, 1), Be(0, 1)}));
        }
        b.Data(256, records);
        datagrams.push_back(b.Build());
    }
    return datagrams;
}

// 256 sFlow v5 datagrams of 7 flow samples each, a 128-byte header of a TCP
// packet in each, as a switch fills a 1,400-byte datagram.
constexpr int kSflowSamples = 7;
std::vector<std::vector<std::uint8_t>> SflowDatagrams() {
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::uint32_t sample = 0;
    for (std::uint32_t d = 1; d <= 256; ++d) {
        SflowDatagramPlan plan;
        plan.sequence = d;
        plan.uptimeMs = 3'600'000 + d * 40;
        for (int s = 0; s < kSflowSamples; ++s) {
            ++sample;
            const std::string src = "192.168." + std::to_string(sample / 250 % 16) + "." +
                                    std::to_string(sample % 250 + 1);
            WireBytes frame =
                EthernetFrame(0x0800, Ipv4Packet(src, "10.0.0.1", 6,
                                                 static_cast<std::uint16_t>(1024 + sample), 443));
            frame.resize(128, 0);
            SflowSamplePlan flow;
            flow.sequence = sample;
            flow.pool = sample * flow.rate;
            flow.records = {SflowRawHeader(1, 1514, frame), SflowExtendedSwitch()};
            plan.samples.push_back(flow.Build());
        }
        datagrams.push_back(plan.Build());
    }
    return datagrams;
}

// What the listener does besides the report.
// What the listener does besides the report; Rate adds each stream's
// per-second buckets (the chart over time) to the counting and the checks.
enum class BeforeReport { Nothing, Count, CountAndCheck, CountCheckAndRate };

// Where the lines go: text as a saved log file holds it, or the compact
// records the listener hands the log, each line linked to its datagram's
// number (as listening does), or to none (the link's work left out but the
// run count kept, so a batch holds a single run).
enum class Lines { Text, Linked, Unlinked };

void RunReport(benchmark::State& state, ReportView view, int records,
               std::vector<std::vector<std::uint8_t>> datagrams = {},
               BeforeReport before = BeforeReport::Nothing, Lines into = Lines::Text) {
    if (datagrams.empty())
        datagrams = SimulatedDatagrams(records, 256);
    netflow::MessageDecoder decoder;
    decoder.SetSflow(true); // NetFlow datagrams are read the same either way
    const DatagramReport report(true, true);
    LineBatch lines(SystemClockMs, UsDateTimeText());
    CompactBatch compact(SystemClockMs, std::make_shared<const LineFormat>(UsDateTimeText()));
    LineSink& sink = into == Lines::Text ? static_cast<LineSink&>(lines) : compact;
    std::uint64_t number = 0; // of the datagram, as the listener counts them
    ExporterAccounting exporters;
    FindingLog findings;
    FindingChecks checks(findings, exporters);
    ExporterTimeline timeline(exporters);
    // As the socket hands it over: the address bytes read once.
    const netflow::ExporterId exporter{"192.0.2.55", 2055};
    std::size_t next = 0;
    std::int64_t bytes = 0;
    std::int64_t taken = 0;
    for (auto _ : state) {
        const std::int64_t arrivalMs = SystemClockMs();
        const netflow::DecodedMessage& message =
            decoder.Decode(datagrams[next], exporter, arrivalMs);
        if (before != BeforeReport::Nothing)
            exporters.Count(message);
        if (before == BeforeReport::CountAndCheck || before == BeforeReport::CountCheckAndRate)
            checks.Consume(message);
        if (before == BeforeReport::CountCheckAndRate)
            timeline.Consume(message);
        ++number;
        if (into == Lines::Linked)
            compact.BeginDatagram(number);
        report.Report(message, view, sink);
        if (++next % kReceiveBatch == 0) {
            if (into == Lines::Text) {
                std::string text = lines.Take();
                bytes += static_cast<std::int64_t>(text.size());
                benchmark::DoNotOptimize(text.data());
            } else {
                CompactLines batch = compact.Take();
                bytes += static_cast<std::int64_t>(batch.bytes.size());
                benchmark::DoNotOptimize(batch.datagrams.data());
            }
            ++taken;
        }
        if (next == datagrams.size())
            next = 0;
    }
    const std::int64_t linesPerDatagram = view == ReportView::Flow ? records : 1;
    state.SetItemsProcessed(state.iterations() * linesPerDatagram);
    if (taken > 0)
        state.counters["bytes_per_line"] =
            static_cast<double>(bytes) /
            static_cast<double>(taken * kReceiveBatch * linesPerDatagram);
}

void BM_FlowLines30(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30);
}
void BM_V9Lines30(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, TemplatedDatagrams(9));
}
void BM_IpfixLines30(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, TemplatedDatagrams(10));
}
void BM_FlowLines30Counted(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, {}, BeforeReport::Count);
}
void BM_FlowLines30Checked(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, {}, BeforeReport::CountAndCheck);
}
void BM_V9Lines30Counted(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, TemplatedDatagrams(9), BeforeReport::Count);
}
void BM_V9Lines30Checked(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, TemplatedDatagrams(9), BeforeReport::CountAndCheck);
}
void BM_IpfixLines30Counted(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, TemplatedDatagrams(10), BeforeReport::Count);
}
void BM_IpfixLines30Checked(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, TemplatedDatagrams(10), BeforeReport::CountAndCheck);
}
void BM_SflowLines7(benchmark::State& state) {
    RunReport(state, ReportView::Flow, kSflowSamples, SflowDatagrams());
}
void BM_FlowLines30Rated(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, {}, BeforeReport::CountCheckAndRate);
}
void BM_IpfixLines30Rated(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, TemplatedDatagrams(10), BeforeReport::CountCheckAndRate);
}
void BM_PacketLinesChecked(benchmark::State& state) {
    RunReport(state, ReportView::Packet, 30, {}, BeforeReport::CountAndCheck);
}
void BM_PacketLinesRated(benchmark::State& state) {
    RunReport(state, ReportView::Packet, 30, {}, BeforeReport::CountCheckAndRate);
}
// The line link, each line's datagram number: for v5 flow lines, 30 a
// datagram, and packet lines, one a datagram and so a run each.
void BM_FlowLines30Linked(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, {}, BeforeReport::Nothing, Lines::Linked);
}
void BM_FlowLines30Unlinked(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, {}, BeforeReport::Nothing, Lines::Unlinked);
}
void BM_PacketLinesLinked(benchmark::State& state) {
    RunReport(state, ReportView::Packet, 30, {}, BeforeReport::Nothing, Lines::Linked);
}
void BM_PacketLinesUnlinked(benchmark::State& state) {
    RunReport(state, ReportView::Packet, 30, {}, BeforeReport::Nothing, Lines::Unlinked);
}
void BM_FlowLines1(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 1);
}
void BM_PacketLines(benchmark::State& state) {
    RunReport(state, ReportView::Packet, 30);
}

BENCHMARK(BM_FlowLines30)->MinTime(2.0);
BENCHMARK(BM_V9Lines30)->MinTime(2.0);
BENCHMARK(BM_IpfixLines30)->MinTime(2.0);
BENCHMARK(BM_FlowLines30Counted)->MinTime(2.0);
BENCHMARK(BM_V9Lines30Counted)->MinTime(2.0);
BENCHMARK(BM_IpfixLines30Counted)->MinTime(2.0);
BENCHMARK(BM_FlowLines30Checked)->MinTime(2.0);
BENCHMARK(BM_V9Lines30Checked)->MinTime(2.0);
BENCHMARK(BM_IpfixLines30Checked)->MinTime(2.0);
BENCHMARK(BM_SflowLines7)->MinTime(2.0);
BENCHMARK(BM_FlowLines30Rated)->MinTime(2.0);
BENCHMARK(BM_IpfixLines30Rated)->MinTime(2.0);
BENCHMARK(BM_PacketLinesChecked)->MinTime(1.0);
BENCHMARK(BM_PacketLinesRated)->MinTime(1.0);
BENCHMARK(BM_FlowLines30Linked)->MinTime(2.0);
BENCHMARK(BM_FlowLines30Unlinked)->MinTime(2.0);
BENCHMARK(BM_PacketLinesLinked)->MinTime(2.0);
BENCHMARK(BM_PacketLinesUnlinked)->MinTime(2.0);
BENCHMARK(BM_FlowLines1)->MinTime(1.0);
BENCHMARK(BM_PacketLines)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
