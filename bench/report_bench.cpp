// How fast the report turns received datagrams into time-stamped log lines,
// measured the way the listener thread does it: one Report call per datagram
// into a LineBatch, and the batch taken after every 64 datagrams (one
// receive batch). The same again with the per-exporter counting that the
// listener does before each report, to measure what the counting costs.
#include "exporters/exporteraccounting.h"
#include "nfsimgenerator.h"
#include "report/datagramreport.h"
#include "report/datetimetext.h"
#include "report/linebatch.h"

#include <QLocale>
#include <QTimeZone>
#include <benchmark/benchmark.h>

#include <cstdint>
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

// Datagrams as the simulator sends them, `records` flows each.
std::vector<std::vector<std::uint8_t>> SimulatedDatagrams(int records, int count) {
    NfsimGenerator generator(2024);
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> d(NfsimGenerator::kMaxDatagramBytes);
        d.resize(generator.Next(d.data(), records, i, 1'700'000'000'000'000'000 + i * 1'000'000));
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

void RunReport(benchmark::State& state, ReportView view, int records, bool counted = false) {
    const auto datagrams = SimulatedDatagrams(records, 256);
    DatagramReport report(UsDateTimeText());
    LineBatch lines(SystemClockMs, UsDateTimeText());
    ExporterAccounting exporters;
    std::size_t next = 0;
    std::int64_t bytes = 0;
    std::int64_t taken = 0;
    for (auto _ : state) {
        const std::int64_t arrivalMs = SystemClockMs();
        if (counted)
            exporters.Count(datagrams[next], "192.0.2.55", 2055, arrivalMs);
        report.Report(datagrams[next], "192.0.2.55", view, arrivalMs, lines);
        if (++next % kReceiveBatch == 0) {
            std::string text = lines.Take();
            bytes += static_cast<std::int64_t>(text.size());
            benchmark::DoNotOptimize(text.data());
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
void BM_FlowLines30Counted(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 30, true);
}
void BM_FlowLines1(benchmark::State& state) {
    RunReport(state, ReportView::Flow, 1);
}
void BM_PacketLines(benchmark::State& state) {
    RunReport(state, ReportView::Packet, 30);
}

BENCHMARK(BM_FlowLines30)->MinTime(2.0);
BENCHMARK(BM_FlowLines30Counted)->MinTime(2.0);
BENCHMARK(BM_FlowLines1)->MinTime(1.0);
BENCHMARK(BM_PacketLines)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
