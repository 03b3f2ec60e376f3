#include "report/datagramreport.h"

#include "netflow/netflow.h"
#include "report/flowtimes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The flow view ignores datagrams announcing this many records or more.
constexpr std::uint16_t kMaxFlowCount = 100;

} // namespace

DatagramReport::DatagramReport(DateTimeText text, bool decodeV9Ipfix)
    : text_(std::move(text)), decodeV9Ipfix_(decodeV9Ipfix) {}

bool DatagramReport::Report(std::span<const std::uint8_t> datagram, std::string_view peer,
                            ReportView view, std::int64_t t0Ms, LineSink& sink) {
    if (view == ReportView::Packet) {
        std::array<std::uint8_t, kNetFlowV5HeaderSize> raw{};
        std::copy_n(datagram.begin(), std::min(datagram.size(), raw.size()), raw.begin());
        const NetFlowV5Header header = netflow::DecodeHeader(raw.data());
        sink.AddPacketLine(header.version, header.count, peer);
        return true;
    }

    try {
        ReportFlows(datagram, peer, t0Ms, sink);
    } catch (...) {
        // A failure ends this datagram's report; the caller counts it and
        // the listener goes on.
        return false;
    }
    return true;
}

void DatagramReport::ReportFlows(std::span<const std::uint8_t> datagram, std::string_view peer,
                                 std::int64_t t0Ms, LineSink& sink) {
    if (decodeV9Ipfix_ && datagram.size() >= 2 && datagram[0] == 0 &&
        (datagram[1] == 9 || datagram[1] == 10)) {
        templated_.Report(datagram, peer, t0Ms, sink, text_);
        return;
    }
    if (datagram.size() < kNetFlowV5HeaderSize)
        return; // a zero-filled header has version 0
    const NetFlowV5Header header = netflow::DecodeHeader(datagram.data());
    if (header.version != 5 || header.count >= kMaxFlowCount)
        return;

    for (std::size_t i = 0; i < header.count; ++i) {
        const std::size_t offset = kNetFlowV5HeaderSize + i * kNetFlowV5RecordSize;
        // Stop at a record the datagram does not hold in full rather than
        // report a flow the exporter never sent.
        if (offset + kNetFlowV5RecordSize > datagram.size())
            break;
        const NetFlowV5Record record = netflow::DecodeRecord(datagram.data() + offset);
        const FlowAge age = FlowAgeFromUptimes(header.sys_uptime, record.first, record.last);

        ReceivedFlow flow;
        flow.startMs = t0Ms - age.startMs;
        flow.endMs = t0Ms - age.endMs;
        flow.source = FlowAddress::IPv4(record.srcaddr);
        flow.destination = FlowAddress::IPv4(record.dstaddr);
        flow.sourcePort = record.srcport;
        flow.destinationPort = record.dstport;
        flow.octets = record.dOctets;
        sink.AddFlowLine(flow, text_);
    }
}
