// Fuzz target: any bytes as a NetFlow v9 or IPFIX datagram, decoded and
// reported by the flow view with v9 and IPFIX decoding, one exporter's
// stream after another.
//
// Checks, for every input:
// - every set, record, field and fault the decoder names lies inside the
//   datagram, and every data set's records fill its body up to its
//   trailing bytes;
// - every line, time column included, has the six fields of the flow view's
//   header line, and its source and destination addresses are bytes of the
//   datagram;
// - no line for bytes the datagram lacks: the lines of the datagram cut
//   short are the first lines of the whole datagram's (each decoded by a
//   decoder that knows nothing yet);
// - the template store stays within its caps, however many inputs from two
//   exporters taught it templates (each input is decoded twice, so that
//   its templates also serve the data sets before them).
#include "fuzzcheck.h"
#include "netflow/messagedecoder.h"
#include "report/datagramreport.h"
#include "report/linebatch.h"
#include "report/reportview.h"
#include "report/templatedreport.h"

#include <QTimeZone>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::int64_t kArrivalMs = 1700000000123;
const netflow::TemplateLimits kLimits{.perExporter = 8, .total = 20, .totalFields = 400};

// Keeps each flow as given and its line as the batch writes it.
struct Recorder : LineSink {
    Recorder()
        : batch([] { return kArrivalMs; }, DateTimeText(DateTimeSettings{}, QTimeZone::utc())) {}
    void AddLogLine(std::string_view text) override { batch.AddLogLine(text); }
    void AddFlowLine(const ReceivedFlow& flow) override {
        flows.push_back(flow);
        batch.AddFlowLine(flow);
    }
    // The lines since the last call, each checked for its six fields; the
    // flows are forgotten with them.
    std::vector<std::string> Lines() {
        const std::string text = batch.Take();
        std::vector<std::string> lines;
        for (std::string_view line : Split(text, '\n')) {
            if (line.empty())
                continue;
            FUZZ_CHECK(Split(line, ',').size() == Split(HeaderLine(ReportView::Flow), ',').size());
            lines.emplace_back(line);
        }
        FUZZ_CHECK(lines.size() == flows.size());
        flows.clear();
        return lines;
    }

    LineBatch batch;
    std::vector<ReceivedFlow> flows;
};

bool HoldsBytes(std::span<const std::uint8_t> datagram, const FlowAddress& address) {
    const std::size_t size = address.v6 ? 16 : 4;
    const auto found = std::search(datagram.begin(), datagram.end(), address.bytes.begin(),
                                   address.bytes.begin() + size);
    return found != datagram.end();
}

bool Inside(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> part) {
    return part.empty() || (part.data() >= datagram.data() &&
                            part.data() + part.size() <= datagram.data() + datagram.size());
}

// What the decoder says lies where it says, inside the datagram.
void CheckMessage(const netflow::DecodedMessage& m, std::span<const std::uint8_t> datagram) {
    FUZZ_CHECK(m.datagram.data() == datagram.data() && m.datagram.size() == datagram.size());
    FUZZ_CHECK(Inside(datagram, m.message));
    for (const netflow::Fault& fault : m.faults)
        FUZZ_CHECK(fault.offset <= datagram.size());
    std::uint32_t dataRecords = 0;
    for (const netflow::DecodedSet& set : m.sets) {
        FUZZ_CHECK(Inside(datagram, set.body));
        FUZZ_CHECK(set.trailingBytes <= set.body.size());
        if (!set.layout)
            continue;
        std::size_t walked = 0;
        std::uint32_t records = 0;
        for (const netflow::RecordView record : set.Records()) {
            FUZZ_CHECK(Inside(datagram, record.Bytes()));
            record.ForEachField([&](const netflow::FieldView& field) {
                FUZZ_CHECK(Inside(datagram, field.bytes));
            });
            walked += record.Bytes().size();
            ++records;
        }
        FUZZ_CHECK(records == set.records);
        FUZZ_CHECK(walked + set.trailingBytes == set.body.size());
        dataRecords += records;
    }
    FUZZ_CHECK(dataRecords == m.dataRecords);
    for (const netflow::TemplateEvent& event : m.templateEvents)
        FUZZ_CHECK(event.offset < datagram.size() && event.setIndex < m.sets.size());
}

Recorder& SharedRecorder() {
    static Recorder recorder;
    return recorder;
}

std::vector<std::string> ReportFresh(std::span<const std::uint8_t> datagram) {
    netflow::MessageDecoder decoder(kLimits);
    Recorder& recorder = SharedRecorder();
    const netflow::DecodedMessage& message =
        decoder.Decode(datagram, {"192.0.2.1", 4739}, kArrivalMs);
    CheckMessage(message, datagram);
    ReportTemplatedFlows(message, recorder);
    for (const ReceivedFlow& flow : recorder.flows)
        FUZZ_CHECK(HoldsBytes(datagram, flow.source) && HoldsBytes(datagram, flow.destination));
    return recorder.Lines();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);

    // The whole datagram and a cut one, each to a report that knows nothing.
    const std::vector<std::string> whole = ReportFresh(datagram);
    const std::size_t cutAt = size == 0 ? 0 : (size * data[size - 1]) / 256;
    // A copy of exactly the kept bytes, so that reading past them is caught.
    const std::vector<std::uint8_t> cutBytes(data, data + cutAt);
    const std::vector<std::string> cut = ReportFresh(cutBytes);
    FUZZ_CHECK(cut.size() <= whole.size());
    FUZZ_CHECK(std::equal(cut.begin(), cut.end(), whole.begin()));

    // A long run: one decoder for every input, as a listener keeps it, from
    // two exporters in turn.
    static netflow::MessageDecoder longRun(kLimits);
    static unsigned turn = 0;
    const netflow::ExporterId exporter = ++turn % 2 ? netflow::ExporterId{"192.0.2.1", 4739}
                                                    : netflow::ExporterId{"198.51.100.2", 4739};
    static const DatagramReport report(true);
    for (int pass = 0; pass < 2; ++pass) {
        const netflow::DecodedMessage& message = longRun.Decode(datagram, exporter, kArrivalMs);
        CheckMessage(message, datagram);
        // Through the datagram report as the listener calls it.
        report.Report(message, ReportView::Flow, SharedRecorder());
        SharedRecorder().Lines();
    }
    const netflow::TemplateStore& store = longRun.Templates();
    FUZZ_CHECK(store.TemplateCount() <= std::min(kLimits.total, 2 * kLimits.perExporter));
    FUZZ_CHECK(store.FieldCount() <= kLimits.totalFields);
    FUZZ_CHECK(store.DomainCount() <= kLimits.total);
    return 0;
}
