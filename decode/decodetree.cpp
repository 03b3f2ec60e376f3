/*
 * Turns a decoded NetFlow v5, v9 or IPFIX message into a tree of nodes, each naming a byte range
 * of the datagram with a value text, then hangs the checks' faults into it and links parents.
 * Builder reads the header table for the version, then the v5 records or the message's sets, and
 * ends with any undecoded tail. BuildDecodeTree inserts each fault under the deepest non-fault
 * node holding its offset and only then links parents, since insertions move nodes inside the
 * children vectors. NodeAt and NodeSpanning descend from the top and never enter fault nodes.
 */
#include "decode/decodetree.h"

#include "exporters/templatetext.h"
#include "netflow/elementregistry.h"
#include "netflow/netflow.h"
#include "report/fieldvaluetext.h"

#include <algorithm>

namespace {

using netflow::DecodedMessage;
using netflow::LoadBE16;
using netflow::LoadBE32;

// One fixed header field: its name, its byte offset from the datagram's start and its width in
// bytes, read big-endian.
struct HeaderField {
    const char* name;
    std::size_t offset;
    std::size_t length;
};

// The last entry of each table ends where that header ends, which Header uses as the header node's
// length.
constexpr HeaderField kV5Header[] = {
    {"version", 0, 2},      {"count", 2, 2},       {"sys_uptime", 4, 4},
    {"unix_secs", 8, 4},    {"unix_nsecs", 12, 4}, {"flow_sequence", 16, 4},
    {"engine_type", 20, 1}, {"engine_id", 21, 1},  {"sampling_interval", 22, 2},
};
constexpr HeaderField kV9Header[] = {
    {"version", 0, 2},   {"count", 2, 2},     {"sys_uptime", 4, 4},
    {"unix_secs", 8, 4}, {"sequence", 12, 4}, {"source_id", 16, 4},
};
constexpr HeaderField kIpfixHeader[] = {
    {"version", 0, 2},
    {"length", 2, 2},
    {"export_time", 4, 4},
    {"sequence_number", 8, 4},
    {"observation_domain_id", 12, 4},
};

// The v5 record's fields and the IPFIX elements that carry the same values
// (0: none, shown as a number).
struct V5Field {
    const char* name;
    std::size_t offset;
    std::size_t length;
    std::uint16_t element;
};
// Offsets are from the record's start and cover bytes 0 to 48; a nonzero element selects how the
// value is rendered, 0 (the pads) shows a plain number.
constexpr V5Field kV5Record[] = {
    {"srcaddr", 0, 4, 8},    {"dstaddr", 4, 4, 12},  {"nexthop", 8, 4, 15},   {"input", 12, 2, 10},
    {"output", 14, 2, 14},   {"dPkts", 16, 4, 2},    {"dOctets", 20, 4, 1},   {"first", 24, 4, 22},
    {"last", 28, 4, 21},     {"srcport", 32, 2, 7},  {"dstport", 34, 2, 11},  {"pad1", 36, 1, 0},
    {"tcp_flags", 37, 1, 6}, {"prot", 38, 1, 4},     {"tos", 39, 1, 5},       {"src_as", 40, 2, 16},
    {"dst_as", 42, 2, 17},   {"src_mask", 44, 1, 9}, {"dst_mask", 45, 1, 13}, {"pad2", 46, 2, 0},
};

// Reads the bytes as a big-endian unsigned number: 0x01 0x02 gives 258. Callers pass widths of 1,
// 2 or 4.
std::uint64_t Number(const std::uint8_t* p, std::size_t length) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i)
        value = value << 8 | p[i];
    return value;
}

// A node with no children, no fault and no parent; parents are linked later by SetParents.
DecodeNode Node(std::size_t offset, std::size_t length, std::string name, std::string value = {}) {
    return DecodeNode{offset, length, std::move(name), std::move(value), {}, {}, nullptr};
}

// Collects the top nodes in top_ while reading the message and its datagram bytes; Build moves
// top_ out, so one Builder yields one tree.
class Builder {
public:
    Builder(const DecodedMessage& m, DateTimeText& timeText)
        : m_(m), bytes_(m.datagram), timeText_(timeText) {}

    std::vector<DecodeNode> Build() {
        const std::uint16_t version = m_.header.version;
        // Versions other than 5, 9 and 10 get one node over the whole datagram, valued "too short"
        // when fewer than 2 bytes leave no version to read.
        if (version == 5)
            top_.push_back(Header("NetFlow v5 header", kV5Header));
        else if (version == 9)
            top_.push_back(Header("NetFlow v9 header", kV9Header));
        else if (version == 10)
            top_.push_back(Header("IPFIX header", kIpfixHeader));
        else
            top_.push_back(Node(0, bytes_.size(), "unknown version",
                                bytes_.size() >= 2 ? std::to_string(version) : "too short"));
        // For an unknown version nothing more is decoded, and Rest then finds the whole datagram
        // already covered.
        if (version == 5)
            V5Records();
        else if (version == 9 || version == 10)
            for (std::size_t i = 0; i < m_.sets.size(); ++i)
                top_.push_back(Set(i));
        // Runs last so that it sees the end of every top node.
        Rest();
        return std::move(top_);
    }

private:
    // The header node is clipped to the datagram and fields that do not fit whole are left out: a
    // 10-byte v9 datagram shows version, count and sys_uptime, and unix_secs (8 to 12) is dropped.
    template <std::size_t N> DecodeNode Header(const char* name, const HeaderField (&fields)[N]) {
        const std::size_t size =
            std::min(bytes_.size(), fields[N - 1].offset + fields[N - 1].length);
        DecodeNode header = Node(0, size, name);
        for (const HeaderField& f : fields)
            if (f.offset + f.length <= bytes_.size())
                header.children.push_back(
                    Node(f.offset, f.length, f.name,
                         std::to_string(Number(bytes_.data() + f.offset, f.length))));
        return header;
    }

    // Record i, counted from 0, starts at the header size plus i record sizes and is named from 1.
    void V5Records() {
        for (std::size_t i = 0; i < m_.v5RecordCount; ++i) {
            const std::size_t at = netflow::kV5HeaderBytes + i * netflow::kV5RecordBytes;
            DecodeNode record =
                Node(at, netflow::kV5RecordBytes, "record " + std::to_string(i + 1));
            for (const V5Field& f : kV5Record) {
                const std::span<const std::uint8_t> value = bytes_.subspan(at + f.offset, f.length);
                // A field with an element is rendered as the registry's type for that element
                // number with enterprise 0 renders it, through the same value-text module as the
                // rest of the program.
                record.children.push_back(Node(
                    at + f.offset, f.length, f.name,
                    f.element == 0 ? std::to_string(Number(value.data(), value.size()))
                                   : FieldValueText(netflow::DescribeElement(f.element, 0).type,
                                                    value, timeText_)));
            }
            top_.push_back(std::move(record));
        }
    }

    // Reserved breaks to the shared return, which also catches any value outside the enum.
    static const char* SetName(netflow::SetKind kind) {
        switch (kind) {
        case netflow::SetKind::Template:
            return "template set";
        case netflow::SetKind::OptionsTemplate:
            return "options template set";
        case netflow::SetKind::Data:
            return "data set";
        case netflow::SetKind::Reserved:
            break;
        }
        return "set of a reserved ID";
    }

    // end, the offset after the set header and body, can lie past the datagram's end, so the set
    // node's length is clipped to the datagram.
    DecodeNode Set(std::size_t index) {
        const netflow::DecodedSet& set = m_.sets[index];
        const std::size_t end = set.offset + netflow::kSetHeaderBytes + set.body.size();
        DecodeNode node =
            Node(set.offset, std::min(end, bytes_.size()) - set.offset, SetName(set.kind),
                 "ID " + std::to_string(set.id) + ", length " + std::to_string(set.declaredLength));
        // The set ID is always listed; the length field only when its two bytes lie inside the
        // datagram.
        node.children.push_back(Node(set.offset, 2, "set ID", std::to_string(set.id)));
        if (set.offset + 4 <= bytes_.size())
            node.children.push_back(
                Node(set.offset + 2, 2, "length", std::to_string(set.declaredLength)));
        // trailingAt is where padding or leftover bytes begin; TemplateRecords uses it as the end
        // of the last template record.
        const std::size_t trailingAt = end - set.trailingBytes;
        switch (set.kind) {
        case netflow::SetKind::Template:
        case netflow::SetKind::OptionsTemplate:
            TemplateRecords(node, index, trailingAt);
            break;
        case netflow::SetKind::Data:
            // With no known template the whole body is one opaque node, which already covers any
            // trailing bytes.
            if (set.layout)
                DataRecords(node, set);
            else if (!set.body.empty())
                node.children.push_back(Node(set.offset + 4, set.body.size(),
                                             "records of an unknown template",
                                             std::to_string(set.body.size()) + " bytes"));
            break;
        case netflow::SetKind::Reserved:
            break;
        }
        // Trailing bytes get their own node except in a data set of unknown template; all-zero
        // ones are named padding, others bytes after the records.
        if (set.trailingBytes > 0 && (set.kind != netflow::SetKind::Data || set.layout))
            node.children.push_back(Node(trailingAt, set.trailingBytes,
                                         set.trailingZero ? "padding" : "bytes after the records",
                                         std::to_string(set.trailingBytes) + " bytes"));
        return node;
    }

    // One node per template event the decoder logged for this set, in logged order; each record
    // runs to the next event's offset, the last one to trailingAt.
    void TemplateRecords(DecodeNode& setNode, std::size_t setIndex, std::size_t end) {
        const bool v9 = m_.header.version == 9;
        std::vector<const netflow::TemplateEvent*> events;
        for (const netflow::TemplateEvent& e : m_.templateEvents)
            if (e.setIndex == setIndex)
                events.push_back(&e);
        for (std::size_t i = 0; i < events.size(); ++i) {
            const netflow::TemplateEvent& e = *events[i];
            const std::size_t recordEnd = i + 1 < events.size() ? events[i + 1]->offset : end;
            // A next offset at or before this one gives a length of 0 rather than an unsigned
            // wrap.
            const std::size_t length = recordEnd > e.offset ? recordEnd - e.offset : 0;
            // The value reads "withdrawal", "3 fields", or stays empty with no definition; a
            // refusal is appended, as "3 fields, refused" or "refused".
            std::string what = e.kind == netflow::TemplateEventKind::Withdrawn ? "withdrawal"
                               : e.definition
                                   ? std::to_string(e.definition->Fields().size()) + " fields"
                                   : "";
            if (e.kind == netflow::TemplateEventKind::Refused)
                what += what.empty() ? "refused" : ", refused";
            DecodeNode record =
                Node(e.offset, length,
                     (e.options ? "options template " : "template ") + std::to_string(e.templateId),
                     what);
            std::size_t at = e.offset;
            // Adds a fixed-width field only when it ends by recordEnd, but advances at either way,
            // so later fields keep their positions.
            const auto field = [&](const char* name, std::size_t size) {
                if (at + size <= recordEnd)
                    record.children.push_back(
                        Node(at, size, name, std::to_string(Number(bytes_.data() + at, size))));
                at += size;
            };
            field("template ID", 2);
            // A v9 options template states scope and option lengths in bytes; IPFIX states a field
            // count and then a scope field count.
            if (e.options && v9) {
                field("scope length", 2);
                field("option length", 2);
            } else {
                field("field count", 2);
                if (e.options)
                    field("scope field count", 2);
            }
            // Field specifiers are listed only for a kept definition that is not a withdrawal;
            // their nodes are not checked against recordEnd.
            if (e.definition && e.kind != netflow::TemplateEventKind::Withdrawn) {
                const auto& fields = e.definition->Fields();
                for (std::size_t f = 0; f < fields.size(); ++f) {
                    // An IPFIX specifier with an enterprise number takes 8 bytes instead of 4; v9
                    // specifiers are always 4.
                    const std::size_t specifier = fields[f].enterprise != 0 && !v9 ? 8 : 4;
                    const FieldNodeParts parts = FieldParts(fields[f], f);
                    std::string value = "element " + parts.elementId;
                    if (!parts.enterprise.empty())
                        value += ", enterprise " + parts.enterprise;
                    value += ", length " + parts.length + ", " + parts.dataType;
                    record.children.push_back(Node(at, specifier, parts.name, std::move(value)));
                    at += specifier;
                }
            }
            setNode.children.push_back(std::move(record));
        }
    }

    // Records are numbered from 1 within the set; each node's offset is the pointer distance from
    // the datagram's first byte, which needs the record views to point into the same bytes.
    void DataRecords(DecodeNode& setNode, const netflow::DecodedSet& set) {
        const netflow::FlowTemplate& layout = *set.layout;
        std::size_t n = 0;
        for (const netflow::RecordView record : set.Records()) {
            const std::size_t at = static_cast<std::size_t>(record.Bytes().data() - bytes_.data());
            DecodeNode node =
                Node(at, record.Bytes().size(),
                     (layout.IsOptions() ? "options record " : "record ") + std::to_string(++n),
                     "template " + std::to_string(layout.Id()));
            netflow::ForEachFieldValue(
                layout, record.Bytes(),
                [&](const netflow::TemplateField& field, const netflow::FieldValue& value) {
                    // Fields without a value in this record are left out, so a record node can
                    // have fewer children than its template has fields.
                    if (!value.Present())
                        return;
                    const std::span<const std::uint8_t> valueBytes(value.data, value.size);
                    node.children.push_back(
                        Node(static_cast<std::size_t>(value.data - bytes_.data()), value.size,
                             FieldName(field),
                             FieldValueText(FieldElement(field).type, valueBytes, timeText_)));
                });
            setNode.children.push_back(std::move(node));
        }
    }

    // Bytes no node above covers at the end of the datagram.
    void Rest() {
        // Takes the furthest end of any top node, not a sum, since nodes may overlap; only a gap
        // at the end is reported. Example: a 100-byte datagram whose last set ends at 92 gets a
        // node at 92 of 8 bytes.
        std::size_t covered = 0;
        for (const DecodeNode& node : top_)
            covered = std::max(covered, node.offset + node.length);
        if (covered < bytes_.size())
            top_.push_back(Node(covered, bytes_.size() - covered, "bytes not decoded",
                                std::to_string(bytes_.size() - covered) + " bytes"));
    }

    const DecodedMessage& m_;
    std::span<const std::uint8_t> bytes_;
    DateTimeText& timeText_;
    std::vector<DecodeNode> top_;
};

// Half-open: a node at 10 of length 4 holds 10 to 13, and a zero-length node holds nothing.
bool Holds(const DecodeNode& node, std::size_t offset) {
    return offset >= node.offset && offset < node.offset + node.length;
}

// Descends into the first node holding the offset that has children and is not a fault, then
// places the fault among that level's nodes.
void AddFault(std::vector<DecodeNode>& siblings, DecodeNode* parent, const DatagramFault& fault,
              std::size_t datagramBytes) {
    for (DecodeNode& node : siblings)
        if (Holds(node, fault.offset) && !node.children.empty() && node.fault.empty()) {
            AddFault(node.children, &node, fault, datagramBytes);
            return;
        }
    // The deepest node: a leaf holding the offset, or the parent itself.
    std::size_t end = parent ? parent->offset + parent->length : datagramBytes;
    for (const DecodeNode& node : siblings)
        if (Holds(node, fault.offset) && node.fault.empty())
            end = node.offset + node.length;
    DecodeNode node =
        Node(fault.offset, std::max<std::size_t>(end, fault.offset + 1) - fault.offset, "fault",
             fault.code);
    node.fault = fault.code;
    // Inserted before the first node that starts after the offset, keeping offset order and
    // putting the fault after a node that starts at the same offset.
    const auto at = std::find_if(siblings.begin(), siblings.end(),
                                 [&](const DecodeNode& n) { return n.offset > fault.offset; });
    siblings.insert(at, std::move(node));
}

// Parent pointers point into children vectors, so any later insertion or move of the tree leaves
// them stale until this runs again.
void LinkParents(std::vector<DecodeNode>& nodes, const DecodeNode* parent) {
    for (DecodeNode& node : nodes) {
        node.parent = parent;
        LinkParents(node.children, &node);
    }
}

void WriteText(std::string& out, const std::vector<DecodeNode>& nodes, int depth) {
    for (const DecodeNode& node : nodes) {
        out.append(std::size_t(depth) * 2, ' ');
        out += std::to_string(node.offset) + ' ' + std::to_string(node.length) + ' ' + node.name;
        if (!node.value.empty())
            out += " = " + node.value;
        out += '\n';
        WriteText(out, node.children, depth + 1);
    }
}

} // namespace

std::vector<DecodeNode> BuildDecodeTree(const netflow::DecodedMessage& message,
                                        const std::vector<DatagramFault>& faults,
                                        DateTimeText& timeText) {
    // Faults are added in the given order; since descent skips fault nodes, a later fault at the
    // same place lands beside an earlier one, not under it.
    std::vector<DecodeNode> top = Builder(message, timeText).Build();
    for (const DatagramFault& fault : faults)
        AddFault(top, nullptr, fault, message.datagram.size());
    // Linked only after every insertion, as insertions can reallocate children vectors.
    SetParents(top);
    return top;
}

void SetParents(std::vector<DecodeNode>& top) {
    LinkParents(top, nullptr);
}

// At each level takes the first non-fault node holding the offset and goes into its children;
// returns the last node taken, never a fault node.
const DecodeNode* NodeAt(const std::vector<DecodeNode>& top, std::size_t offset) {
    const DecodeNode* found = nullptr;
    const std::vector<DecodeNode>* level = &top;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const DecodeNode& node : *level)
            if (Holds(node, offset) && node.fault.empty()) {
                found = &node;
                level = &node.children;
                deeper = true;
                break;
            }
    }
    return found;
}

// Follows the same path as NodeAt but returns the first node on it whose offset and length both
// match, so a record beats its only field of the same span; siblings off that path are not tried.
const DecodeNode* NodeSpanning(const std::vector<DecodeNode>& top, std::size_t offset,
                               std::size_t length) {
    const std::vector<DecodeNode>* level = &top;
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const DecodeNode& node : *level) {
            if (!Holds(node, offset) || !node.fault.empty())
                continue;
            if (node.offset == offset && node.length == length)
                return &node;
            level = &node.children;
            deeper = true;
            break;
        }
    }
    return nullptr;
}

std::string DecodeTreeText(const std::vector<DecodeNode>& top) {
    std::string out;
    WriteText(out, top, 0);
    return out;
}
