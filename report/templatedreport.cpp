/*
 * Turns the data records of a whole v9 or IPFIX message into flow lines. ReportTemplatedFlows
 * builds a RecordClock from the header and the arrival time. It walks each data set whose template
 * is known and reads its records one after another with ReadRecord. ReadAddresses and Port fill a
 * ReceivedFlow from the record's values, and records without an address pair are skipped.
 */
#include "report/templatedreport.h"

#include "netflow/netflow.h"
#include "netflow/recordtimes.h"
#include "report/receivedflow.h"

using netflow::FieldValue;
using netflow::KnownElement;
using netflow::RecordValues;

namespace {

// The record's addresses, IPv4 ones first; false when it has no pair of
// either family.
bool ReadAddresses(const RecordValues& record, ReceivedFlow& flow) {
    const FieldValue& src4 = record[KnownElement::SourceIPv4];
    const FieldValue& dst4 = record[KnownElement::DestinationIPv4];
    // Each IPv4 field must be exactly four bytes. When both are, any IPv6 fields in the same
    // record are ignored.
    if (src4.size == 4 && dst4.size == 4) {
        flow.source = FlowAddress::IPv4(netflow::LoadRaw32(src4.data));
        flow.destination = FlowAddress::IPv4(netflow::LoadRaw32(dst4.data));
        return true;
    }
    const FieldValue& src6 = record[KnownElement::SourceIPv6];
    const FieldValue& dst6 = record[KnownElement::DestinationIPv6];
    if (src6.size == 16 && dst6.size == 16) {
        flow.source = FlowAddress::IPv6(src6.data);
        flow.destination = FlowAddress::IPv6(dst6.data);
        return true;
    }
    return false;
}

std::uint16_t Port(const FieldValue& value) {
    // A port field that is missing or unreadable gives 0, and a wider value keeps only its low 16
    // bits.
    return static_cast<std::uint16_t>(netflow::UnsignedValue(value).value_or(0));
}

} // namespace

void ReportTemplatedFlows(const netflow::DecodedMessage& message, LineSink& sink) {
    const netflow::MessageHeader& header = message.header;
    // A header that was not read whole, or any version but 9 and 10, gives no line at all.
    if (!header.whole || (header.version != 9 && header.version != 10))
        return;
    netflow::RecordClock clock;
    clock.version = header.version;
    clock.sysUptimeMs = header.sysUptimeMs;
    clock.exportSeconds = header.exportSeconds;
    clock.arrivalMs = message.arrivalMs;

    RecordValues record;
    for (const netflow::DecodedSet& set : message.sets) {
        if (!set.layout || set.layout->IsOptions())
            continue;
        const netflow::FlowTemplate& layout = *set.layout;
        // This is set for each set before its records, so FlowInstantsOf uses the value of the set
        // being read.
        clock.systemInitMs = set.systemInitMs;
        std::span<const std::uint8_t> records = set.body;
        // The decoder counted the whole records; each is read once here.
        for (std::uint32_t i = 0; i < set.records; ++i) {
            const std::size_t length = netflow::ReadRecord(layout, records, record);
            // The record is consumed before the address check, so a record that gives no line
            // still moves the next record's start past it.
            records = records.subspan(length);

            ReceivedFlow flow;
            if (!ReadAddresses(record, flow))
                continue;
            flow.sourcePort = Port(record[KnownElement::SourcePort]);
            flow.destinationPort = Port(record[KnownElement::DestinationPort]);
            std::optional<std::uint64_t> octets =
                netflow::UnsignedValue(record[KnownElement::OctetDeltaCount]);
            // OctetTotalCount is used only when the delta count is absent, and neither one present
            // gives 0.
            if (!octets)
                octets = netflow::UnsignedValue(record[KnownElement::OctetTotalCount]);
            flow.octets = octets.value_or(0);
            const netflow::FlowInstants instants = netflow::FlowInstantsOf(record, clock);
            // When the record's times cannot be placed, hasTimes is false and start and end print
            // empty.
            flow.hasTimes = instants.known;
            flow.startMs = instants.startMs;
            flow.endMs = instants.endMs;
            sink.AddFlowLine(flow);
        }
    }
}
