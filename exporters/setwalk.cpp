/*
 * Walks the sets of a v9 or IPFIX message once, in order, and gathers what it finds in one
 * SetWalk. Template and options template sets go into the stream's template store as soon as they
 * are met, so a data set later in the same datagram can find a template defined before it. Data
 * sets are looked up in that store; their records are counted for IPFIX, and options records are
 * read for sampling. A broken set length stops the walk and is flagged in the result.
 */
#include "exporters/setwalk.h"

#include "exporters/exportheader.h"
#include "netflow/exportmessage.h"
#include "netflow/netflow.h"

using netflow::LoadBE16;

namespace {

// Calls onSet(setId, body) for each set after `headerBytes`; returns false
// when a set length is below the set header or runs past the end.
template <typename OnSet>
bool ForEachSet(std::span<const std::uint8_t> bytes, std::size_t headerBytes, OnSet onSet) {
    std::size_t at = headerBytes;
    // WalkSets checks that the header fits, and each step adds a length already checked against
    // what remains, so at never passes the end and the subtraction cannot wrap. Fewer bytes than a
    // set header end the walk without error.
    while (bytes.size() - at >= netflow::kSetHeaderSize) {
        const std::uint16_t id = LoadBE16(bytes.data() + at);
        const std::uint16_t length = LoadBE16(bytes.data() + at + 2);
        // A length below the set header would never advance at (0 would loop forever), and one
        // past the end would read beyond the message. Sets already handed to onSet stay counted.
        if (length < netflow::kSetHeaderSize || length > bytes.size() - at)
            return false;
        onSet(id, bytes.subspan(at + netflow::kSetHeaderSize, length - netflow::kSetHeaderSize));
        at += length;
    }
    // Up to three bytes of padding may follow the last set.
    return true;
}

void LearnTemplates(std::uint16_t version, bool options, std::span<const std::uint8_t> body,
                    StreamTemplates templates, SetWalk& walk) {
    netflow::TemplateSetContent content = netflow::ReadTemplateSet(version, options, body);
    for (netflow::TemplateRecord& record : content.records) {
        // A withdrawal removes the template and does not count in templateRecords.
        if (record.withdrawal) {
            templates.store.Withdraw(templates.exporter, version, templates.domain,
                                     record.templateId, options);
            continue;
        }
        // Zero bytes that pad a v9 set read as a record of template 0.
        if (record.templateId < 256)
            continue;
        ++walk.templateRecords;
        templates.store.Define(templates.exporter, version, templates.domain,
                               std::move(record.definition));
    }
}

const netflow::FlowTemplate* FindTemplate(StreamTemplates templates, std::uint16_t version,
                                          std::uint16_t id) {
    netflow::TemplateStore::Domain* domain =
        templates.store.Find(templates.exporter, version, templates.domain);
    if (!domain)
        return nullptr;
    const auto found = domain->templates.find(id);
    return found == domain->templates.end() ? nullptr : &found->second;
}

void ReadData(std::uint16_t version, const netflow::FlowTemplate& layout,
              std::span<const std::uint8_t> body, SetWalk& walk) {
    // Fixed-length, non-options records are counted by division: a 100-byte body with 24-byte
    // records gives 4, and the 4 bytes left over are padding. Options and variable-length layouts
    // are walked record by record instead.
    if (!layout.IsOptions() && !layout.HasVariableLength()) {
        // Whatever is left after the last whole record is padding.
        if (version == 10)
            walk.dataRecords += static_cast<std::uint32_t>(body.size() / layout.MinRecordLength());
        return;
    }
    while (!body.empty()) {
        const std::size_t length = netflow::RecordLength(layout, body);
        if (length == 0)
            break; // padding, or a record cut by the set's end
        if (version == 10)
            ++walk.dataRecords;
        if (layout.IsOptions()) {
            netflow::SamplingOptions sampling =
                netflow::ReadSamplingOptions(layout, body.first(length));
            if (sampling.Any())
                walk.sampling = sampling;
        }
        body = body.subspan(length);
    }
}

} // namespace

SetWalk WalkSets(std::uint16_t version, std::span<const std::uint8_t> message,
                 StreamTemplates templates) {
    SetWalk walk;
    // Any version other than 9 is read with the IPFIX header size.
    const std::size_t headerBytes = version == 9 ? kV9HeaderBytes : kIpfixHeaderBytes;
    // Too short for its header: an empty walk, with badSetLength still false.
    if (message.size() < headerBytes)
        return walk;
    walk.badSetLength = !ForEachSet(
        message, headerBytes, [&](std::uint16_t id, std::span<const std::uint8_t> body) {
            switch (netflow::KindOfSet(version, id)) {
            case netflow::SetKind::Template:
            case netflow::SetKind::OptionsTemplate:
                LearnTemplates(version,
                               netflow::KindOfSet(version, id) == netflow::SetKind::OptionsTemplate,
                               body, templates, walk);
                break;
            case netflow::SetKind::Data:
                // The lookup happens when the data set is reached, so a template defined earlier
                // in this datagram is found. A data set that comes before its template counts as
                // unknown.
                if (const netflow::FlowTemplate* layout = FindTemplate(templates, version, id))
                    ReadData(version, *layout, body, walk);
                else
                    walk.unknownTemplate = true;
                break;
            // Reserved set IDs are passed over; their length was still checked.
            case netflow::SetKind::Reserved:
                break;
            }
        });
    return walk;
}
