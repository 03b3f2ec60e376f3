/*
 * Turns each flow sample of a decoded sFlow datagram into one ReceivedFlow and hands it to the
 * sink's flow lines. FlowAddressOf converts the decoder's address into the report's form. Samples
 * of other kinds, and samples whose packet has no addresses, give no line.
 */
#include "report/sflowreport.h"

#include "netflow/netflow.h"
#include "report/receivedflow.h"

namespace {

FlowAddress FlowAddressOf(const netflow::IpAddress& address) {
    // An IPv6 address copies all sixteen bytes; an IPv4 one takes the first four through
    // LoadRaw32.
    return address.ipv6 ? FlowAddress::IPv6(address.bytes.data())
                        : FlowAddress::IPv4(netflow::LoadRaw32(address.bytes.data()));
}

} // namespace

void ReportSflowFlows(const netflow::DecodedMessage& message, LineSink& sink) {
    if (!message.sflow.present)
        return;
    for (const netflow::SflowSample& sample : message.sflow.samples) {
        const netflow::SflowPacket& packet = sample.packet;
        if (sample.kind != netflow::SflowSampleKind::Flow || !packet.hasAddresses)
            continue;
        // hasTimes keeps its default of true, so both times print as the arrival instant.
        const ReceivedFlow flow{.startMs = message.arrivalMs,
                                .endMs = message.arrivalMs,
                                .source = FlowAddressOf(packet.source),
                                .destination = FlowAddressOf(packet.destination),
                                .sourcePort = packet.sourcePort,
                                .destinationPort = packet.destinationPort,
                                .octets = packet.frameLength};
        sink.AddFlowLine(flow);
    }
}
