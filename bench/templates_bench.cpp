// What the Templates window costs the listener: the report rate of v9 and
// IPFIX datagrams through the one decode, the per-exporter counting and the
// report, as the listener runs them, without the template catalog, with it
// while no template is selected (the window closed), and with the
// datagrams' own template selected (the window open on it, every record
// kept). The template comes again every 16 datagrams, as exporters resend
// it, so the catalog's bookkeeping of refreshes is in the figures too.
//
// The options tables the same way: the listener on datagrams that carry an
// interface table every 16 datagrams, without and with the tables (which run
// whether or not the window is open). And JSON Lines against the report: the
// one decode, then either the report's lines or every record as JSON.
#include "exporters/exporteraccounting.h"
#include "exporters/optionstables.h"
#include "exporters/templatecatalog.h"
#include "jsonlines/jsonlineswriter.h"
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

enum class Catalog { None, Closed, Open, Options };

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

// `withOptions`: an interface table of 8 interfaces every 16 datagrams.
std::vector<WireBytes> Datagrams(std::uint16_t version, bool withOptions = false) {
    std::vector<Field> layout;
    for (const FieldRule& rule : kRules)
        layout.push_back(rule.field);
    std::vector<WireBytes> datagrams;
    for (int d = 0; d < 256; ++d) {
        ExportBuilder b = version == 9 ? ExportBuilder::V9(3'600'000 + 40u * d, 1'700'000'000, 1)
                                       : ExportBuilder::Ipfix(1'700'000'000, 1);
        if (d % 16 == 0)
            b.Template(kTemplateId, layout);
        if (withOptions && d % 16 == 8) {
            // Scoped by the v9 Interface scope type, or IPFIX ingressInterface.
            b.OptionsTemplate(kTemplateId + 1,
                              {{version == 9 ? std::uint16_t{2} : std::uint16_t{10}, 4}},
                              {{82, 16}});
            std::vector<WireBytes> interfaces;
            for (std::uint32_t i = 1; i <= 8; ++i) {
                WireBytes name(16, 0);
                name[0] = 'e';
                name[1] = static_cast<std::uint8_t>('0' + i);
                interfaces.push_back(Record({Be(i, 4), name}));
            }
            b.Data(kTemplateId + 1, interfaces);
        }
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

void RunListener(benchmark::State& state, std::uint16_t version, Catalog catalogState,
                 bool withOptions = false) {
    const std::vector<WireBytes> datagrams = Datagrams(version, withOptions);
    netflow::MessageDecoder decoder;
    ExporterAccounting exporters;
    TemplateCatalog catalog;
    OptionsTables options;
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
        if (catalogState == Catalog::Closed || catalogState == Catalog::Open)
            catalog.Consume(message);
        if (catalogState == Catalog::Options)
            options.Consume(message);
        report.Report(message, ReportView::Flow, lines);
        if (++next % kReceiveBatch == 0) {
            std::string text = lines.Take();
            benchmark::DoNotOptimize(text.data());
        }
        if (next == datagrams.size())
            next = 0;
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    if (catalogState == Catalog::Options && state.iterations() > 16) {
        OptionsSnapshot snapshot;
        options.Snapshot(snapshot);
        if (snapshot.streams.empty() || snapshot.streams[0].names.interfaces.size() != 8)
            state.SkipWithError("the interface table was not kept");
    }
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

// The report alone, and JSON Lines alone, after the one decode.
void RunOutput(benchmark::State& state, std::uint16_t version, bool json) {
    const std::vector<WireBytes> datagrams = Datagrams(version);
    netflow::MessageDecoder decoder;
    const DatagramReport report(true);
    LineBatch lines(SystemClockMs, DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    std::uint64_t bytes = 0;
    JsonLinesWriter writer(
        [&bytes](std::string_view piece) {
            bytes += piece.size();
            benchmark::DoNotOptimize(piece.data());
            return true;
        },
        false);
    const netflow::ExporterId exporter{"192.0.2.55", 2055};
    std::size_t next = 0;
    for (auto _ : state) {
        const netflow::DecodedMessage& message =
            decoder.Decode(datagrams[next], exporter, SystemClockMs());
        if (json) {
            writer.Consume(message);
        } else {
            report.Report(message, ReportView::Flow, lines);
            if ((next + 1) % kReceiveBatch == 0) {
                std::string text = lines.Take();
                benchmark::DoNotOptimize(text.data());
            }
        }
        if (++next == datagrams.size())
            next = 0;
    }
    writer.Finish({}, 0);
    state.SetItemsProcessed(state.iterations() * kRecords);
    if (json && bytes == 0)
        state.SkipWithError("no JSON was written");
}

void BM_V9ListenerWithOptionsData(benchmark::State& s) {
    RunListener(s, 9, Catalog::None, true);
}
void BM_V9ListenerOptionsTables(benchmark::State& s) {
    RunListener(s, 9, Catalog::Options, true);
}
void BM_IpfixListenerWithOptionsData(benchmark::State& s) {
    RunListener(s, 10, Catalog::None, true);
}
void BM_IpfixListenerOptionsTables(benchmark::State& s) {
    RunListener(s, 10, Catalog::Options, true);
}
void BM_IpfixReportLines(benchmark::State& s) {
    RunOutput(s, 10, false);
}
void BM_IpfixJsonLines(benchmark::State& s) {
    RunOutput(s, 10, true);
}

BENCHMARK(BM_V9ListenerWithOptionsData)->MinTime(1.0);
BENCHMARK(BM_V9ListenerOptionsTables)->MinTime(1.0);
BENCHMARK(BM_IpfixListenerWithOptionsData)->MinTime(1.0);
BENCHMARK(BM_IpfixListenerOptionsTables)->MinTime(1.0);
BENCHMARK(BM_IpfixReportLines)->MinTime(1.0);
BENCHMARK(BM_IpfixJsonLines)->MinTime(1.0);
BENCHMARK(BM_V9Listener)->MinTime(1.0);
BENCHMARK(BM_V9ListenerTemplatesClosed)->MinTime(1.0);
BENCHMARK(BM_V9ListenerTemplatesOpen)->MinTime(1.0);
BENCHMARK(BM_IpfixListener)->MinTime(1.0);
BENCHMARK(BM_IpfixListenerTemplatesClosed)->MinTime(1.0);
BENCHMARK(BM_IpfixListenerTemplatesOpen)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
