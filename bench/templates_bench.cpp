// What the Templates window costs the listener: the report rate of v9 and
// IPFIX datagrams through the one decode, the per-exporter counting and the
// report, as the listener runs them, without the template catalog, with it
// while no template is selected (the window closed), and with the
// datagrams' own template selected (the window open on it, every record
// kept). The template comes again every 16 datagrams, as exporters resend
// it, so the catalog's bookkeeping of refreshes is in the figures too.
#include "exporters/exporteraccounting.h"
#include "exporters/templatecatalog.h"
#include "netflow/messagedecoder.h"
#include "report/clock.h"
#include "report/datagramreport.h"
#include "report/linebatch.h"
#include "tests/support/datagrambuilder.h"

#include <QTimeZone>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int kReceiveBatch = 64;
constexpr int kRecords = 30;
constexpr std::uint16_t kTemplateId = 300;

enum class Catalog { None, Closed, Open };

// One field of the records: element and length, and its value for record
// `n`: base + step * (n % modulus).
struct FieldRule {
    Field field;
    std::int64_t base;
    std::int64_t step = 0;
    int modulus = 1;
    std::uint64_t Value(int n) const {
        return static_cast<std::uint64_t>(base + step * (n % modulus));
    }
};

const FieldRule kRules[] = {
    {{8, 4}, 0xC6336400, 1, 250},           // sourceIPv4Address
    {{12, 4}, 0x0A000001, 1, 64},           // destinationIPv4Address
    {{7, 2}, 1024, 1, 60000},               // sourceTransportPort
    {{11, 2}, 443},                         // destinationTransportPort
    {{4, 1}, 6},                            // protocolIdentifier
    {{6, 1}, 0, 1, 64},                     // tcpControlBits
    {{1, 8}, 40, 13, 1000},                 // octetDeltaCount
    {{2, 8}, 1, 1, 9},                      // packetDeltaCount
    {{10, 4}, 1},                           // ingressInterface
    {{14, 4}, 2},                           // egressInterface
    {{152, 8}, 1'700'000'000'000, -1, 300}, // flowStartMilliseconds
    {{153, 8}, 1'700'000'001'000, -1, 300}, // flowEndMilliseconds
};

std::vector<WireBytes> Datagrams(std::uint16_t version) {
    std::vector<Field> layout;
    for (const FieldRule& rule : kRules)
        layout.push_back(rule.field);
    std::vector<WireBytes> datagrams;
    for (int d = 0; d < 256; ++d) {
        ExportBuilder b = version == 9 ? ExportBuilder::V9(3'600'000 + 40u * d, 1'700'000'000, 1)
                                       : ExportBuilder::Ipfix(1'700'000'000, 1);
        if (d % 16 == 0)
            b.Template(kTemplateId, layout);
        std::vector<WireBytes> records;
        for (int r = 0; r < kRecords; ++r) {
            WireBytes record;
            for (const FieldRule& rule : kRules)
                Append(record, Be(rule.Value(d * kRecords + r), rule.field.length));
            records.push_back(std::move(record));
        }
        b.Data(kTemplateId, records);
        datagrams.push_back(b.Sequence(static_cast<std::uint32_t>(d)).Build());
    }
    return datagrams;
}

void RunListener(benchmark::State& state, std::uint16_t version, Catalog catalogState) {
    const std::vector<WireBytes> datagrams = Datagrams(version);
    netflow::MessageDecoder decoder;
    ExporterAccounting exporters;
    TemplateCatalog catalog;
    if (catalogState == Catalog::Open)
        catalog.Select(0, kTemplateId);
    const DatagramReport report(true);
    LineBatch lines(SystemClockMs, DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    // As the socket hands it over: the address bytes read once.
    const netflow::ExporterId exporter{"192.0.2.55", 2055};
    std::size_t next = 0;
    for (auto _ : state) {
        const netflow::DecodedMessage& message =
            decoder.Decode(datagrams[next], exporter, SystemClockMs());
        exporters.Consume(message);
        if (catalogState != Catalog::None)
            catalog.Consume(message);
        report.Report(message, ReportView::Flow, lines);
        if (++next % kReceiveBatch == 0) {
            std::string text = lines.Take();
            benchmark::DoNotOptimize(text.data());
        }
        if (next == datagrams.size())
            next = 0;
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    if (catalogState == Catalog::Open) {
        CatalogSnapshot snapshot;
        catalog.Snapshot(snapshot);
        const auto kept =
            std::min<std::uint64_t>(state.iterations() * kRecords, TemplateCatalog::kMaxRecords);
        if (!snapshot.records || snapshot.records->records.size() != kept)
            state.SkipWithError("the selected template's records were not kept");
    }
}

void BM_V9Listener(benchmark::State& s) {
    RunListener(s, 9, Catalog::None);
}
void BM_V9ListenerTemplatesClosed(benchmark::State& s) {
    RunListener(s, 9, Catalog::Closed);
}
void BM_V9ListenerTemplatesOpen(benchmark::State& s) {
    RunListener(s, 9, Catalog::Open);
}
void BM_IpfixListener(benchmark::State& s) {
    RunListener(s, 10, Catalog::None);
}
void BM_IpfixListenerTemplatesClosed(benchmark::State& s) {
    RunListener(s, 10, Catalog::Closed);
}
void BM_IpfixListenerTemplatesOpen(benchmark::State& s) {
    RunListener(s, 10, Catalog::Open);
}

BENCHMARK(BM_V9Listener)->MinTime(1.0);
BENCHMARK(BM_V9ListenerTemplatesClosed)->MinTime(1.0);
BENCHMARK(BM_V9ListenerTemplatesOpen)->MinTime(1.0);
BENCHMARK(BM_IpfixListener)->MinTime(1.0);
BENCHMARK(BM_IpfixListenerTemplatesClosed)->MinTime(1.0);
BENCHMARK(BM_IpfixListenerTemplatesOpen)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
