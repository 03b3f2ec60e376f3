#include "report/templatedreport.h"

#include "netflow/exportmessage.h"
#include "netflow/netflow.h"
#include "report/exporttimes.h"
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
    return static_cast<std::uint16_t>(UnsignedValue(value).value_or(0));
}

} // namespace

TemplatedReport::TemplatedReport(netflow::TemplateLimits limits) : store_(limits) {}

void TemplatedReport::Report(std::span<const std::uint8_t> datagram, std::string_view exporter,
                             std::int64_t arrivalMs, LineSink& sink, DateTimeText& text) {
    const std::optional<netflow::ExportMessage> message = netflow::DecodeExportMessage(datagram);
    if (!message)
        return;
    const std::uint16_t version = message->version;
    const std::uint32_t domainId = message->domain;
    ExportClock clock;
    clock.version = version;
    clock.sysUptimeMs = message->sysUptimeMs;
    clock.exportSeconds = message->exportSeconds;
    clock.arrivalMs = arrivalMs;

    std::span<const std::uint8_t> sets = message->sets;
    while (const std::optional<netflow::ExportSet> set = netflow::NextSet(sets)) {
        const netflow::SetKind kind = netflow::KindOfSet(version, set->id);
        if (kind == netflow::SetKind::Template || kind == netflow::SetKind::OptionsTemplate) {
            const bool options = kind == netflow::SetKind::OptionsTemplate;
            netflow::TemplateSetContent content =
                netflow::ReadTemplateSet(version, options, set->body);
            for (netflow::TemplateRecord& record : content.records) {
                if (record.withdrawal)
                    store_.Withdraw(exporter, version, domainId, record.templateId, options);
                else
                    store_.Define(exporter, version, domainId, std::move(record.definition));
            }
            continue; // a malformed record ends only its own set
        }
        if (kind != netflow::SetKind::Data)
            continue;

        netflow::TemplateStore::Domain* domain = store_.Find(exporter, version, domainId);
        if (!domain)
            continue;
        const auto found = domain->templates.find(set->id);
        if (found == domain->templates.end())
            continue; // the exporter sends its templates again in time
        const netflow::FlowTemplate& layout = found->second;

        std::span<const std::uint8_t> records = set->body;
        RecordValues record;
        // Fewer bytes than the shortest record are padding.
        while (records.size() >= layout.MinRecordLength()) {
            const std::size_t length = netflow::ReadRecord(layout, records, record);
            if (length == 0)
                break; // a variable-length field runs past the set
            records = records.subspan(length);

            if (layout.IsOptions()) {
                const std::optional<std::uint64_t> init =
                    UnsignedValue(record[KnownElement::SystemInitTimeMilliseconds]);
                if (init && *init <= (std::uint64_t{1} << 52))
                    domain->systemInitMs = static_cast<std::int64_t>(*init);
                continue;
            }
            ReceivedFlow flow;
            if (!ReadAddresses(record, flow))
                continue;
            flow.sourcePort = Port(record[KnownElement::SourcePort]);
            flow.destinationPort = Port(record[KnownElement::DestinationPort]);
            std::optional<std::uint64_t> octets =
                UnsignedValue(record[KnownElement::OctetDeltaCount]);
            if (!octets)
                octets = UnsignedValue(record[KnownElement::OctetTotalCount]);
            flow.octets = octets.value_or(0);
            clock.systemInitMs = domain->systemInitMs;
            const FlowInstants instants = FlowInstantsOf(record, clock);
            flow.hasTimes = instants.known;
            flow.startMs = instants.startMs;
            flow.endMs = instants.endMs;
            sink.AddFlowLine(flow, text);
        }
    }
}
