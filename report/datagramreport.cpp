#include "report/datagramreport.h"

#include "netflow/flowtimes.h"
#include "netflow/netflow.h"
#include "report/sflowreport.h"
#include "report/templatedreport.h"

#include <algorithm>
#include <array>

namespace {

// The flow view ignores datagrams announcing this many records or more.
constexpr std::uint16_t kMaxFlowCount = 100;

} // namespace

bool DatagramReport::TakesAnyLength(const netflow::DecodedMessage& message, ReportView view) const {
    if (view != ReportView::Flow)
        return false;
    if (message.sflow.present)
        return decodeSflow_;
    return decodeV9Ipfix_ && (message.header.version == 9 || message.header.version == 10);
}

bool DatagramReport::Report(const netflow::DecodedMessage& message, ReportView view,
                            LineSink& sink) const {
    const std::span<const std::uint8_t> datagram = message.datagram;
    const bool templated = TakesAnyLength(message, view);
    if (datagram.size() > kMaxReportedDatagramBytes && !templated)
        return true;
    if (view == ReportView::Packet) {
        std::array<std::uint8_t, kNetFlowV5HeaderSize> raw{};
        std::copy_n(datagram.begin(), std::min(datagram.size(), raw.size()), raw.begin());
        const NetFlowV5Header header = netflow::DecodeHeader(raw.data());
        sink.AddPacketLine(header.version, header.count, message.exporter.address);
        return true;
    }

    try {
        if (templated && message.sflow.present)
            ReportSflowFlows(message, sink);
        else if (templated)
            ReportTemplatedFlows(message, sink);
        else
            ReportFlows(message, sink);
    } catch (...) {
        // A failure ends this datagram's report; the caller counts it and
        // the listener goes on.
        return false;
    }
    return true;
}

void DatagramReport::ReportFlows(const netflow::DecodedMessage& message, LineSink& sink) const {
    const netflow::MessageHeader& header = message.header;
    if (header.version != 5 || !header.whole || header.count >= kMaxFlowCount)
        return;
    // The decoder holds only records the datagram has in full: a flow the
    // exporter never sent is not reported.
    for (std::size_t i = 0; i < message.v5RecordCount; ++i) {
        const NetFlowV5Record record =
            netflow::DecodeRecord(message.v5Records.data() + i * kNetFlowV5RecordSize);
        const FlowAge age = FlowAgeFromUptimes(header.sysUptimeMs, record.first, record.last);

        // Made in place, each field once: assigning made addresses built
        // on the stack with small stores, then copied them with wide loads
        // that had to wait for those stores.
        const ReceivedFlow flow{.startMs = message.arrivalMs - age.startMs,
                                .endMs = message.arrivalMs - age.endMs,
                                .source = FlowAddress::IPv4(record.srcaddr),
                                .destination = FlowAddress::IPv4(record.dstaddr),
                                .sourcePort = record.srcport,
                                .destinationPort = record.dstport,
                                .octets = record.dOctets};
        sink.AddFlowLine(flow);
    }
}
