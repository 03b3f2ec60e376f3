/*
 * Decodes captured datagrams one after another through one decoder, accounting and check set, so
 * state from earlier datagrams, such as templates, serves later ones. Decode names the exporter,
 * feeds the decoded message to accounting_ and checks_, and refills faults_ through the checks'
 * found hook. Pass only decodes and hands back those faults. Explain also collects a summary, the
 * payload bytes and a decode tree. Both share that state, so each datagram of a capture goes
 * through one of them in capture order.
 */
#include "decode/datagramexplainer.h"

#include "findings/findingcode.h"
#include "netflow/netflow.h"
#include "report/endpointtext.h"
#include "report/flowtext.h"
#include "report/ipv4text.h"

DatagramExplainer::DatagramExplainer(DateTimeText timeText) : timeText_(std::move(timeText)) {
    // Each finding is recorded by its code text and byte offset. faults_ is cleared before every
    // decode, so it holds only the current datagram's findings.
    checks_.SetFoundHook([this](FindingCode code, std::size_t offset) {
        faults_.push_back({std::string(InfoOf(code).code), offset});
    });
}

const netflow::DecodedMessage& DatagramExplainer::Decode(const CapturedDatagram& datagram,
                                                         std::string& exporter) {
    char text[64];
    const DatagramEnds& ends = datagram.ends;
    char* end = ends.ipv6 ? WriteIPv6(text, ends.source.data())
                          : WriteIPv4(text, netflow::LoadRaw32(ends.source.data()));
    const std::string_view address(text, std::size_t(end - text));
    // As the listener names it in its index of faulty datagrams.
    AssignEndpointText(exporter, address, ends.sourcePort);
    const netflow::IpAddress bytes = ends.ipv6 ? netflow::IpAddress::V6(ends.source.data())
                                               : netflow::IpAddress::V4(ends.source.data());
    // Arrival in ms, rounded down as the listener does.
    const std::int64_t ns = datagram.arrivalNs;
    // Floor division, since C++ division truncates toward zero. For example, -1,500,000 ns gives
    // -1 - 1 = -2 ms, while 1,500,000 ns gives 1 ms.
    const std::int64_t ms = ns / 1'000'000 - ((ns % 1'000'000 != 0) && ns < 0);
    faults_.clear();
    const netflow::DecodedMessage& message =
        decoder_.Decode(datagram.payload, netflow::ExporterId{address, ends.sourcePort, bytes}, ms,
                        std::nullopt, datagram.number);
    accounting_.Consume(message);
    checks_.Consume(message);
    return message;
}

const std::vector<DatagramFault>& DatagramExplainer::Pass(const CapturedDatagram& datagram,
                                                          std::string* exporter) {
    std::string sender;
    // Without a caller's string, the exporter text goes into a local one and is dropped.
    Decode(datagram, exporter ? *exporter : sender);
    return faults_;
}

ExplainedDatagram DatagramExplainer::Explain(const CapturedDatagram& datagram) {
    ExplainedDatagram out;
    const netflow::DecodedMessage& message = Decode(datagram, out.summary.exporter);
    out.summary.number = datagram.number;
    out.summary.arrivalNs = datagram.arrivalNs;
    out.summary.length = datagram.payload.size();
    out.summary.version = message.header.version;
    out.bytes.assign(datagram.payload.begin(), datagram.payload.end());
    // Copied, because the next Decode clears faults_.
    out.faults = faults_;
    out.tree = BuildDecodeTree(message, faults_, timeText_);
    return out;
}

std::string SummaryText(const DatagramSummary& summary, DateTimeText& timeText) {
    const std::int64_t ms = summary.arrivalNs / 1'000'000 -
                            ((summary.arrivalNs % 1'000'000 != 0) && summary.arrivalNs < 0);
    // Versions 5 and 9 are named as NetFlow, 10 as IPFIX, and any other as "unknown (N)".
    std::string version = summary.version == 10 ? "IPFIX"
                          : summary.version == 5 || summary.version == 9
                              ? "NetFlow v" + std::to_string(summary.version)
                              : "unknown (" + std::to_string(summary.version) + ")";
    return "datagram " + std::to_string(summary.number) + "\narrived " + timeText.Format(ms) +
           "\nfrom " + summary.exporter + "\nlength " + std::to_string(summary.length) +
           " bytes\nversion " + version;
}
