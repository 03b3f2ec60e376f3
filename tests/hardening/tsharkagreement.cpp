/*
 * Checks our NetFlow v5, v9 and IPFIX decoding against tshark's reading of the same datagrams.
 * ParsePdml turns tshark's PDML into trees of cflow fields, with offsets counted from the start of
 * the cflow layer, and ParseDumpText turns --dump's indented lines into our decode trees.
 * CompareDecodeTrees pairs the two by datagram number and has TreeComparison look up each tshark
 * field, through the rows of kFields, as a node over the same bytes. CompareJsonRecords pairs
 * --json's record lines with tshark's records in order, and JsonComparison compares the record
 * values by key. Both collect counts, disagreements and the reasons for left-out fields in one
 * Agreement, which AgreementText sums up.
 */
#include "tsharkagreement.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <rapidjson/document.h>

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <charconv>
#include <memory>
#include <optional>
#include <sstream>

namespace tsharkagreement {
namespace {

// Where a tshark field sits, which says where to find it on our side.
enum class Part {
    Header,        // a header field: a node of that name at the same bytes
    Structure,     // a set's or a template's own field, or padding: the same
    TemplateField, // part of a template's field specifier: the specifier node
    // In v5 the node is found by the row's v5 name instead, and --json skips a row that has no v5
    // name.
    Record,        // a record's value: a node named for the element, a JSON key
};

// How tshark writes a value, and how it is compared with ours.
enum class Form {
    Number,      // decimal, or 0x hex; a JSON number
    Address,     // IPv4 or IPv6 text in any form; JSON text
    // For example, "1.360000000" becomes 1360 ms. A value with a part below whole ms, such as
    // "1.3605", is unreadable and never agrees.
    Uptime,      // tshark: seconds ("1.360000000"), or 0 as the epoch's date; ours ms
    // The decode tree is compared to whole seconds, --json to the nanosecond.
    Instant,     // tshark: "Nov 14, 2023 22:13:20.057000000 UTC"; ours a date
    Text,        // the same text
    // Always agrees, and is not counted among the compared fields.
    Place,       // padding: only its bytes are compared
    ElementId,   // a template field's element: the specifier's "element N"
    FieldLength, // a template field's length: the specifier's "length N"
    // Agrees when tshark's "1" goes with an ", enterprise " in the specifier, or any other value
    // goes without one.
    Enterprise,  // tshark's enterprise bit: the specifier has "enterprise N"
};

// tshark's cflow fields as our decode shows them. A tshark name may stand for
// several of ours (cflow.abstimestart is flowStartSeconds to
// flowStartNanoseconds, and an uptime of 0); the node at the same bytes, or
// the key the record has, picks the row.
struct CflowField {
    // Several rows may share a name. RowsOf returns them in table order, and the comparisons
    // choose among them.
    const char* tshark;
    Part part;
    Form form;
    // Header and structure: the decode tree's node. Record: the IPFIX
    // element's registry name (the tree's node and the JSON key), or a v9
    // scope's name.
    const char* ours;
    // Stays 0 for header and structure rows. ElementText prints it only for records.
    std::uint16_t element = 0; // record: IPFIX element ID (a v9 scope: its type)
    // When null, the field has no v5 equivalent. --json then skips the row for v5 datagrams.
    const char* v5 = nullptr;  // record: the v5 record's field in the decode tree
    // A number tshark splits into bit fields: the bits of ours it shows.
    std::uint64_t mask = 0;
};

// The order of rows matters. TreeComparison takes the first row with a node over the same bytes,
// and JsonComparison reports a field whose keys from two rows are both present. The masks split
// one value of ours: a sampling_interval of 0x4064 shows as samplingmode (0x4064 & 0xC000) >> 14 =
// 1 and samplerate 0x4064 & 0x3FFF = 100.
constexpr CflowField kFields[] = {
    {"cflow.version", Part::Header, Form::Number, "version"},
    {"cflow.count", Part::Header, Form::Number, "count"},
    {"cflow.len", Part::Header, Form::Number, "length"},
    {"cflow.sysuptime", Part::Header, Form::Uptime, "sys_uptime"},
    {"cflow.unix_secs", Part::Header, Form::Number, "unix_secs"},
    {"cflow.unix_nsecs", Part::Header, Form::Number, "unix_nsecs"},
    {"cflow.exporttime", Part::Header, Form::Number, "export_time"},
    {"cflow.sequence", Part::Header, Form::Number, "flow_sequence"},   // v5
    {"cflow.sequence", Part::Header, Form::Number, "sequence"},        // v9
    {"cflow.sequence", Part::Header, Form::Number, "sequence_number"}, // IPFIX
    {"cflow.source_id", Part::Header, Form::Number, "source_id"},
    {"cflow.od_id", Part::Header, Form::Number, "observation_domain_id"},
    {"cflow.engine_type", Part::Header, Form::Number, "engine_type"},
    {"cflow.engine_id", Part::Header, Form::Number, "engine_id"},
    {"cflow.samplingmode", Part::Header, Form::Number, "sampling_interval", 0, nullptr, 0xC000},
    {"cflow.samplerate", Part::Header, Form::Number, "sampling_interval", 0, nullptr, 0x3FFF},

    {"cflow.flowset_id", Part::Structure, Form::Number, "set ID"},
    {"cflow.flowset_length", Part::Structure, Form::Number, "length"},
    {"cflow.template_id", Part::Structure, Form::Number, "template ID"},
    {"cflow.template_field_count", Part::Structure, Form::Number, "field count"},
    {"cflow.template_ipfix_total_field_count", Part::Structure, Form::Number, "field count"},
    {"cflow.template_ipfix_scope_field_count", Part::Structure, Form::Number, "scope field count"},
    {"cflow.option_scope_length", Part::Structure, Form::Number, "scope length"},
    {"cflow.option_length", Part::Structure, Form::Number, "option length"},
    {"cflow.padding", Part::Structure, Form::Place, "padding"},
    {"cflow.padding", Part::Structure, Form::Place, "pad1"}, // v5
    {"cflow.padding", Part::Structure, Form::Place, "pad2"}, // v5

    {"cflow.template_field_type", Part::TemplateField, Form::ElementId, nullptr},
    {"cflow.template_ipfix_field_type", Part::TemplateField, Form::ElementId, nullptr},
    {"cflow.scope_field_type", Part::TemplateField, Form::ElementId, nullptr},
    {"cflow.template_field_length", Part::TemplateField, Form::FieldLength, nullptr},
    {"cflow.template_ipfix_pen_provided", Part::TemplateField, Form::Enterprise, nullptr},

    {"cflow.octets", Part::Record, Form::Number, "octetDeltaCount", 1, "dOctets"},
    {"cflow.packets", Part::Record, Form::Number, "packetDeltaCount", 2, "dPkts"},
    {"cflow.flows", Part::Record, Form::Number, "deltaFlowCount", 3},
    {"cflow.protocol", Part::Record, Form::Number, "protocolIdentifier", 4, "prot"},
    {"cflow.tos", Part::Record, Form::Number, "ipClassOfService", 5, "tos"},
    {"cflow.tcpflags", Part::Record, Form::Number, "tcpControlBits", 6, "tcp_flags"},
    {"cflow.srcport", Part::Record, Form::Number, "sourceTransportPort", 7, "srcport"},
    {"cflow.srcaddr", Part::Record, Form::Address, "sourceIPv4Address", 8, "srcaddr"},
    {"cflow.srcmask", Part::Record, Form::Number, "sourceIPv4PrefixLength", 9, "src_mask"},
    {"cflow.inputint", Part::Record, Form::Number, "ingressInterface", 10, "input"},
    {"cflow.dstport", Part::Record, Form::Number, "destinationTransportPort", 11, "dstport"},
    {"cflow.dstaddr", Part::Record, Form::Address, "destinationIPv4Address", 12, "dstaddr"},
    {"cflow.dstmask", Part::Record, Form::Number, "destinationIPv4PrefixLength", 13, "dst_mask"},
    {"cflow.outputint", Part::Record, Form::Number, "egressInterface", 14, "output"},
    {"cflow.nexthop", Part::Record, Form::Address, "ipNextHopIPv4Address", 15, "nexthop"},
    {"cflow.srcas", Part::Record, Form::Number, "bgpSourceAsNumber", 16, "src_as"},
    {"cflow.dstas", Part::Record, Form::Number, "bgpDestinationAsNumber", 17, "dst_as"},
    {"cflow.bgpnexthop", Part::Record, Form::Address, "bgpNextHopIPv4Address", 18},
    {"cflow.timeend", Part::Record, Form::Uptime, "flowEndSysUpTime", 21, "last"},
    {"cflow.timestart", Part::Record, Form::Uptime, "flowStartSysUpTime", 22, "first"},
    // tshark shows an uptime of 0 as the epoch's date.
    {"cflow.abstimeend", Part::Record, Form::Uptime, "flowEndSysUpTime", 21},
    {"cflow.abstimestart", Part::Record, Form::Uptime, "flowStartSysUpTime", 22},
    {"cflow.srcaddrv6", Part::Record, Form::Address, "sourceIPv6Address", 27},
    {"cflow.dstaddrv6", Part::Record, Form::Address, "destinationIPv6Address", 28},
    {"cflow.srcmaskv6", Part::Record, Form::Number, "sourceIPv6PrefixLength", 29},
    {"cflow.dstmaskv6", Part::Record, Form::Number, "destinationIPv6PrefixLength", 30},
    {"cflow.icmp_type_code_ipv4", Part::Record, Form::Number, "icmpTypeCodeIPv4", 32},
    {"cflow.sampling_interval", Part::Record, Form::Number, "samplingInterval", 34},
    {"cflow.sampling_algorithm", Part::Record, Form::Number, "samplingAlgorithm", 35},
    {"cflow.engine_type", Part::Record, Form::Number, "engineType", 38},
    {"cflow.engine_id", Part::Record, Form::Number, "engineId", 39},
    {"cflow.post_tos", Part::Record, Form::Number, "postIpClassOfService", 55},
    {"cflow.ip_version", Part::Record, Form::Number, "ipVersion", 60},
    {"cflow.direction", Part::Record, Form::Number, "flowDirection", 61},
    {"cflow.if_name", Part::Record, Form::Text, "interfaceName", 82},
    {"cflow.flow_end_reason", Part::Record, Form::Number, "flowEndReason", 136},
    // forwardingStatus (RFC 7270 section 4.12): the status in the top two
    // bits, then the reason code, which tshark names by the status.
    {"cflow.forwarding_status", Part::Record, Form::Number, "forwardingStatus", 89, nullptr, 0xC0},
    {"cflow.forwarding_status_unknown_code", Part::Record, Form::Number, "forwardingStatus", 89,
     nullptr, 0x3F},
    {"cflow.forwarding_status_forward_code", Part::Record, Form::Number, "forwardingStatus", 89,
     nullptr, 0x3F},
    {"cflow.forwarding_status_drop_code", Part::Record, Form::Number, "forwardingStatus", 89,
     nullptr, 0x3F},
    {"cflow.forwarding_status_consume_code", Part::Record, Form::Number, "forwardingStatus", 89,
     nullptr, 0x3F},
    {"cflow.mp_id", Part::Record, Form::Number, "meteringProcessId", 143},
    {"cflow.abstimestart", Part::Record, Form::Instant, "flowStartSeconds", 150},
    {"cflow.abstimeend", Part::Record, Form::Instant, "flowEndSeconds", 151},
    {"cflow.abstimestart", Part::Record, Form::Instant, "flowStartMilliseconds", 152},
    {"cflow.abstimeend", Part::Record, Form::Instant, "flowEndMilliseconds", 153},
    {"cflow.abstimestart", Part::Record, Form::Instant, "flowStartMicroseconds", 154},
    {"cflow.abstimeend", Part::Record, Form::Instant, "flowEndMicroseconds", 155},
    {"cflow.abstimestart", Part::Record, Form::Instant, "flowStartNanoseconds", 156},
    {"cflow.abstimeend", Part::Record, Form::Instant, "flowEndNanoseconds", 157},
    {"cflow.sys_init_time", Part::Record, Form::Instant, "systemInitTimeMilliseconds", 160},
    {"cflow.selector_algorithm", Part::Record, Form::Number, "selectorAlgorithm", 304},
    {"cflow.sampling_packet_interval", Part::Record, Form::Number, "samplingPacketInterval", 305},
    {"cflow.sampling_packet_space", Part::Record, Form::Number, "samplingPacketSpace", 306},
    // v9 options scopes (RFC 3954 section 6.1), by scope type.
    {"cflow.scope_interface", Part::Record, Form::Number, "scope Interface", 2},
    {"cflow.scope_linecard", Part::Record, Form::Number, "scope Line Card", 3},
};

// tshark's fields that neither side of a comparison has, and why, with the
// fields inside them. A name ending in "." stands for every field it starts.
struct LeftOut {
    // A whole field name, or a name ending in "." that stands for every field starting with it.
    const char* tshark;
    // Becomes part of the key under which Agreement counts the field as left out.
    const char* why;
};
// A field found here is counted rather than compared. This list is checked before kFields, so an
// entry here wins over any row there.
constexpr LeftOut kLeftOut[] = {
    {"cflow.timestamp", "the header's seconds as a date, compared as unix_secs or exporttime"},
    {"cflow.timedelta", "tshark's end minus start, not a field of the datagram"},
    {"cflow.template_frame", "tshark's note of the frame that defined the template"},
    {"cflow.unexpected_sequence_number", "tshark's note on the sequence, not a field"},
    {"cflow.tcpflags.", "the bits of cflow.tcpflags, compared as the whole byte"},
    {"cflow.sequence_analysis.", "tshark's sequence analysis, not a field"},
    {"_ws.expert", "tshark's expert notes, not fields"},
};

// How tshark titles a data or options record ("Flow 3", "pdu 3/30"), a set.
bool IsRecordGroup(const TsharkNode& n) {
    // tshark's groups have no field name, only a title in show, so a group is known by how its
    // title begins.
    return n.name.empty() && (n.show.starts_with("Flow ") || n.show.starts_with("pdu "));
}
// Matches titles beginning "Set " or "FlowSet ".
bool IsSetGroup(const TsharkNode& n) {
    return n.name.empty() && (n.show.starts_with("Set ") || n.show.starts_with("FlowSet "));
}

// Our records are known by their node names.
bool IsRecordNode(const TreeNode& n) {
    return n.name.starts_with("record ") || n.name.starts_with("options record ");
}
// A set node's name ends in " set", or is the name of a set with a reserved ID.
bool IsSetNode(const TreeNode& n) {
    return n.name.ends_with(" set") || n.name == "set of a reserved ID";
}

// "cflow.timedelta: tshark's end minus start, ..." when `name` is left out.
std::optional<std::string> WhyLeftOut(const std::string& name) {
    // The first matching entry decides, and its text becomes the key counted in
    // Agreement::leftOut.
    for (const LeftOut& l : kLeftOut) {
        const std::string left(l.tshark);
        const bool prefix = left.ends_with('.');
        // A prefix entry such as "cflow.tcpflags." matches "cflow.tcpflags.syn" but not
        // "cflow.tcpflags" itself, which kFields maps. An exact entry also covers its own
        // subfields, so "cflow.timestamp" covers "cflow.timestamp.x".
        if (prefix ? name.starts_with(left) : name == left || name.starts_with(left + '.'))
            return left + (prefix ? "*" : "") + ": " + l.why;
    }
    return std::nullopt;
}

// A linear scan that keeps table order. The result is empty for a name the table does not map.
std::vector<const CflowField*> RowsOf(const std::string& name) {
    std::vector<const CflowField*> rows;
    for (const CflowField& f : kFields)
        if (name == f.tshark)
            rows.push_back(&f);
    return rows;
}

// Reads an unsigned decimal, or hex after "0x", with nothing left over. "0x1F" gives 31. "", "0x",
// "-5", "12a" and values too large for 64 bits give nullopt.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The text.empty() check also rejects a bare "0x".
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// "Nov 14, 2023 22:13:20.057000000 UTC" as ns since the epoch.
std::optional<std::int64_t> TsharkDateNs(const std::string& text) {
    // simplified() collapses runs of spaces, so an unusual spacing still matches the format below.
    QString simple = QString::fromStdString(text).simplified();
    if (!simple.endsWith(QStringLiteral(" UTC")))
        return std::nullopt;
    simple.chop(4);
    std::int64_t fractionNs = 0;
    // The fraction is padded or cut to nine digits. ".057" becomes "057000000", or 57,000,000 ns,
    // and digits past the ninth are dropped.
    if (const qsizetype dot = simple.lastIndexOf(u'.'); dot >= 0) {
        const QString digits = (simple.mid(dot + 1) + QStringLiteral("000000000")).left(9);
        bool ok = false;
        fractionNs = digits.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        simple.truncate(dot);
    }
    // After the fraction and " UTC" are removed, what remains must be in exactly this form.
    const QDateTime time = QDateTime::fromString(simple, QStringLiteral("MMM d, yyyy HH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    // The parsed fields are read as UTC, not local time. "Nov 14, 2023 22:13:20.057000000 UTC"
    // gives 1700000000 × 10^9 + 57,000,000 ns.
    return QDateTime(time.date(), time.time(), QTimeZone::utc()).toSecsSinceEpoch() *
               1'000'000'000 +
           fractionNs;
}

// tshark's relative time "113.543000000" (seconds) as ns.
std::optional<std::int64_t> TsharkSecondsNs(const std::string& text) {
    // Without a dot the whole text is seconds and the fraction is 0. "113.543" gives 113 s and
    // "543000000", or 113,543,000,000 ns.
    const std::size_t dot = text.find('.');
    // A date such as tshark's "Nov 14, ..." fails here, which lets TsharkUptimeMs try it as a
    // date.
    const std::optional<std::uint64_t> whole = ParseNumber(text.substr(0, dot));
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    fraction = (fraction + "000000000").substr(0, 9);
    const std::optional<std::uint64_t> ns = ParseNumber(fraction);
    if (!whole || !ns)
        return std::nullopt;
    return static_cast<std::int64_t>(*whole * 1'000'000'000 + *ns);
}

// tshark's value of an uptime in ms: seconds, or the epoch's date for 0.
std::optional<std::int64_t> TsharkUptimeMs(const std::string& text) {
    // Seconds are tried first. The date form is tried only as a fallback, for the epoch's date
    // tshark shows for an uptime of 0, which gives 0 ms.
    std::optional<std::int64_t> ns = TsharkSecondsNs(text);
    if (!ns)
        ns = TsharkDateNs(text);
    // Only whole ms are accepted, so our millisecond value can be matched exactly.
    if (!ns || *ns % 1'000'000 != 0)
        return std::nullopt;
    return *ns / 1'000'000;
}

// The decode tree's date (the log's form, UTC, whole seconds) in seconds.
std::optional<std::int64_t> TreeDateSeconds(const std::string& text) {
    // The forms are tried in order. The date-only forms give midnight, and the result is read as
    // UTC.
    const QString date = QString::fromStdString(text);
    for (const char* form :
         {"yyyy-MM-dd H:mm:ss", "d MMM yyyy H:mm:ss", "yyyy-MM-dd", "d MMM yyyy"}) {
        const QDateTime time = QDateTime::fromString(date, QString::fromLatin1(form));
        if (time.isValid())
            return QDateTime(time.date(), time.time(), QTimeZone::utc()).toSecsSinceEpoch();
    }
    return std::nullopt;
}

// RFC 3339 in UTC, as --json writes dates, in ns.
std::optional<std::int64_t> Rfc3339Ns(const std::string& text) {
    // Only UTC with a trailing 'Z' is accepted. An offset such as "+00:00" gives nullopt.
    if (!text.ends_with('Z'))
        return std::nullopt;
    std::string whole = text.substr(0, text.size() - 1);
    std::int64_t fractionNs = 0;
    if (const std::size_t dot = whole.find('.'); dot != std::string::npos) {
        const std::optional<std::uint64_t> ns =
            ParseNumber((whole.substr(dot + 1) + "000000000").substr(0, 9));
        // More than nine fraction digits is rejected rather than cut. "...20.057Z" adds 57,000,000
        // ns.
        if (!ns || whole.size() - dot - 1 > 9)
            return std::nullopt;
        fractionNs = static_cast<std::int64_t>(*ns);
        whole.resize(dot);
    }
    const QDateTime time =
        QDateTime::fromString(QString::fromStdString(whole), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!time.isValid())
        return std::nullopt;
    return QDateTime(time.date(), time.time(), QTimeZone::utc()).toSecsSinceEpoch() *
               1'000'000'000 +
           fractionNs;
}

// Compares addresses by their bytes, so "::1" and "0:0:0:0:0:0:0:1" agree. An IPv4 address and an
// IPv6 form of it differ in length and never agree.
std::optional<std::string> AddressBytes(const std::string& text) {
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return std::string(reinterpret_cast<char*>(bytes), 4);
    if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return std::string(reinterpret_cast<char*>(bytes), 16);
    return std::nullopt;
}

// "element 8, length 4, ipv4Address" -> the number after `key`.
std::optional<std::uint64_t> SpecifierPart(const std::string& value, const std::string& key) {
    // A key must be followed by a space. With "element 8, length 4, ipv4Address" and key "length",
    // the text up to the next comma, "4", is read.
    const std::size_t at = value.find(key + ' ');
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t start = at + key.size() + 1;
    // With no comma after the key, find gives npos and substr runs to the end of the value.
    return ParseNumber(value.substr(start, value.find(',', start) - start));
}

// Our value of a form compared with tshark's, as text for a message; ok says
// whether they agree.
struct Verdict {
    // Whether the two values agree. A default Verdict means they do not.
    bool ok = false;
    // Set when tshark's or our value cannot be read in the expected form. Empty means a plain
    // mismatch, and it is ignored when ok is true.
    std::string why; // when they do not: what could not be read
};

// The decode tree's value against tshark's.
// The bits of `value` that `mask` selects, shifted down; all of it for 0.
std::uint64_t Masked(std::uint64_t value, std::uint64_t mask) {
    // The shift is the mask's trailing zero bits. Masked(0x4064, 0xC000) = 0x4000 >> 14 = 1.
    return mask == 0 ? value : (value & mask) >> std::countr_zero(mask);
}

// `ours` is the decode tree node's value text. The mask is applied only to ours, because tshark
// already shows the value as bit fields.
Verdict AgreesInTree(const CflowField& row, const std::string& theirs, const std::string& ours) {
    switch (row.form) {
    case Form::Number: {
        const auto a = ParseNumber(theirs), b = ParseNumber(ours);
        // The why names only tshark's side. An unreadable value of ours gives a plain mismatch.
        return {a && b && *a == Masked(*b, row.mask), a ? "" : "tshark's value is not a number"};
    }
    case Form::Address: {
        const auto a = AddressBytes(theirs), b = AddressBytes(ours);
        return {a && b && *a == *b, a ? "" : "tshark's value is not an address"};
    }
    case Form::Uptime: {
        const auto a = TsharkUptimeMs(theirs);
        const auto b = ParseNumber(ours);
        // The tree shows uptimes as a plain number of ms.
        return {a && b && static_cast<std::uint64_t>(*a) == *b,
                a ? "" : "tshark's value is not a time in whole ms"};
    }
    case Form::Instant: {
        // The tree's dates keep whole seconds.
        const auto a = TsharkDateNs(theirs);
        const auto b = TreeDateSeconds(ours);
        const auto floorSeconds = [](std::int64_t ns) {
            // Floor division, so a date before the epoch rounds down: -1 ns gives -1 s, not 0.
            return ns / 1'000'000'000 - (ns % 1'000'000'000 < 0);
        };
        // Only whole seconds are compared, so tshark's fraction is ignored here.
        return {a && b && floorSeconds(*a) == *b, a ? "" : "tshark's value is not a date"};
    }
    case Form::Text:
        return {theirs == ours, ""};
    case Form::Place:
        // Padding is matched by position alone, since At has already found a node of that name
        // over the same bytes.
        return {true, ""};
    case Form::ElementId: {
        const auto a = ParseNumber(theirs), b = SpecifierPart(ours, "element");
        // The element ID of the specifier is compared, and with it, the specifier node that Field
        // found.
        return {a && b && *a == *b, ""};
    }
    case Form::FieldLength: {
        const auto a = ParseNumber(theirs);
        const auto b = SpecifierPart(ours, "length");
        // Variable length: 65535 on the wire, "length variable" in the tree.
        const bool variable = ours.find("length variable") != std::string::npos;
        // A length agrees when it equals the specifier's number, or when tshark's 65535 meets
        // "length variable".
        return {a && ((b && *a == *b) || (variable && *a == 65535)), ""};
    }
    case Form::Enterprise:
        // Compares the bit and the text as two booleans.
        return {(theirs == "1") == (ours.find(", enterprise ") != std::string::npos), ""};
    }
    // Reached only for a form outside the switch, which gives a mismatch.
    return {};
}

std::string Quoted(const std::string& text) {
    return '"' + text + '"';
}

// " (element 8)" for a record's value.
std::string ElementText(const CflowField& row) {
    return row.part == Part::Record ? " (element " + std::to_string(row.element) + ")" : "";
}

// The place of a field or node in a message, offsets counted from the start of the datagram's
// NetFlow layer.
std::string Place(std::size_t offset, std::size_t length) {
    return "at offset " + std::to_string(offset) + " (" + std::to_string(length) + " bytes)";
}

// Every node of a tree, depth first.
template <typename Node, typename Visit> void Walk(const std::vector<Node>& nodes, Visit visit) {
    for (const Node& n : nodes) {
        visit(n);
        Walk(n.children, visit);
    }
}

// Looks only at top-level cflow fields. Returns 0 when the version is missing or unreadable.
int VersionOf(const TsharkDatagram& d) {
    for (const TsharkNode& n : d.cflow)
        if (n.name == "cflow.version")
            return static_cast<int>(ParseNumber(n.show).value_or(0));
    return 0;
}

// Version 10 is IPFIX. Any other datagram is counted once under a fixed left-out reason and is not
// compared.
bool Compared(const TsharkDatagram& d, Agreement& agreement) {
    const int version = VersionOf(d);
    if (version == 5 || version == 9 || version == 10)
        return true;
    ++agreement.leftOut["datagrams tshark does not read as NetFlow v5, v9 or IPFIX"];
    return false;
}

// Compares one tshark datagram with our decode tree of it. Its references and node pointers must
// outlive Run, and the tree must not change in the meantime.
class TreeComparison {
public:
    // Flattens our tree into pre-order pointers, so the lookups by offset can scan one list.
    TreeComparison(const TsharkDatagram& theirs, const TreeDatagram& ours, Agreement& agreement)
        : theirs_(theirs), agreement_(agreement) {
        Walk(ours.top, [&](const TreeNode& n) { nodes_.push_back(&n); });
    }

    void Run() {
        // Every message is prefixed with tshark's frame number.
        const std::string datagram = "datagram " + std::to_string(theirs_.number) + ": ";
        std::size_t theirRecords = 0, theirSets = 0;
        // Unnamed tshark nodes are groups, checked as records or sets. Named ones are fields. Both
        // are walked with their children.
        Walk(theirs_.cflow, [&](const TsharkNode& n) {
            if (n.name.empty()) {
                theirRecords += IsRecordGroup(n);
                theirSets += IsSetGroup(n);
                Group(datagram, n);
            } else {
                Field(datagram, n);
            }
        });
        std::size_t ourRecords = 0, ourSets = 0;
        for (const TreeNode* n : nodes_) {
            ourRecords += IsRecordNode(*n);
            ourSets += IsSetNode(*n);
        }
        // Counts are compared as well, so that extra records or sets of ours are reported, not
        // only those tshark has and we lack.
        if (ourRecords != theirRecords)
            Disagree(datagram + "tshark shows " + std::to_string(theirRecords) +
                     " records, the decode tree " + std::to_string(ourRecords));
        if (ourSets != theirSets)
            Disagree(datagram + "tshark shows " + std::to_string(theirSets) +
                     " sets, the decode tree " + std::to_string(ourSets));
    }

private:
    void Disagree(std::string message) { agreement_.disagreements.push_back(std::move(message)); }

    // Returns the first node in pre-order that covers exactly these bytes and passes accept.
    // accept chooses between a parent and a child that cover the same bytes.
    const TreeNode* At(std::size_t offset, std::size_t length, auto accept) const {
        for (const TreeNode* n : nodes_)
            if (n->offset == offset && n->length == length && accept(*n))
                return n;
        return nullptr;
    }

    // Lists every node that starts at the offset, whatever its length, so that a message shows
    // what the tree has there.
    std::string NodesAt(std::size_t offset) const {
        std::string names;
        for (const TreeNode* n : nodes_)
            if (n->offset == offset)
                names += (names.empty() ? "" : ", ") + Quoted(n->name) + " " +
                         Place(n->offset, n->length);
        return names.empty() ? "none" : names;
    }

    // A record or a set of tshark's is a node of ours over the same bytes.
    void Group(const std::string& datagram, const TsharkNode& n) {
        const bool record = IsRecordGroup(n);
        if (!record && !IsSetGroup(n))
            return;
        if (At(n.offset, n.length, record ? IsRecordNode : IsSetNode)) {
            // Only matched records are counted. Matched sets add nothing.
            agreement_.records += record;
            return;
        }
        Disagree(datagram + "tshark's " + Quoted(n.show) + " " + Place(n.offset, n.length) +
                 " is no " + (record ? "record" : "set") +
                 " of the decode tree; its nodes there: " + NodesAt(n.offset));
    }

    // Left-out names are counted first, so they are never reported as unmapped.
    void Field(const std::string& datagram, const TsharkNode& n) {
        if (const std::optional<std::string> why = WhyLeftOut(n.name)) {
            ++agreement_.leftOut[*why];
            return;
        }
        const std::vector<const CflowField*> rows = RowsOf(n.name);
        const std::string what = datagram + "tshark's " + n.name + " " + Place(n.offset, n.length) +
                                 " = " + Quoted(n.show);
        if (rows.empty()) {
            Disagree(what + ": the table neither maps this field nor says why it is left out");
            return;
        }
        // v5 records are looked up by the v5 names of the rows.
        const bool v5 = VersionOf(theirs_) == 5;
        // The first row that finds a node decides the field. Later rows are not tried, even when
        // the value disagrees.
        for (const CflowField* row : rows) {
            const TreeNode* ours = nullptr;
            switch (row->part) {
            case Part::Header:
            case Part::Structure:
                ours =
                    At(n.offset, n.length, [&](const TreeNode& t) { return t.name == row->ours; });
                break;
            case Part::Record:
                ours = At(n.offset, n.length, [&](const TreeNode& t) {
                    return t.name == (v5 ? (row->v5 ? row->v5 : "") : row->ours);
                });
                break;
            case Part::TemplateField: {
                // The specifier starts at the element and holds the length.
                const std::size_t start = row->form == Form::FieldLength ? n.offset - 2 : n.offset;
                // There is no break, so the last matching node in pre-order is used.
                for (const TreeNode* t : nodes_)
                    if (t->offset == start && t->value.starts_with("element "))
                        ours = t;
                break;
            }
            }
            // A row with no node over these bytes passes the field on to the next row.
            if (!ours)
                continue;
            const Verdict verdict = AgreesInTree(*row, n.show, ours->value);
            if (!verdict.ok) {
                Disagree(what + ", the decode tree's " + Quoted(ours->name) + " = " +
                         Quoted(ours->value) +
                         (verdict.why.empty() ? "" : " (" + verdict.why + ")"));
            } else if (row->form != Form::Place) {
                ++agreement_.fields;
            }
            return;
        }
        // No row found a node. The message lists every name the field could have had.
        std::string names;
        for (const CflowField* row : rows)
            if (const char* name = row->part == Part::Record && v5 ? row->v5 : row->ours)
                names += (names.empty() ? "" : " or ") + Quoted(name) + ElementText(*row);
        Disagree(what + " has no node " + (names.empty() ? "" : names + " ") +
                 "over the same bytes in the decode tree; its nodes there: " + NodesAt(n.offset));
    }

    const TsharkDatagram& theirs_;
    Agreement& agreement_;
    std::vector<const TreeNode*> nodes_;
};

// A record line of --json.
struct JsonRecord {
    std::uint64_t datagram = 0;
    std::string line;
    rapidjson::Document document;
};

// Renders a JSON value for a message. Strings are quoted, and a double or an object falls to the
// last line.
std::string JsonText(const rapidjson::Value& value) {
    if (value.IsString())
        return Quoted(value.GetString());
    if (value.IsUint64())
        return std::to_string(value.GetUint64());
    if (value.IsInt64())
        return std::to_string(value.GetInt64());
    if (value.IsBool())
        return value.GetBool() ? "true" : "false";
    return "(a JSON value of another type)";
}

// --json's value against tshark's; numbers must be JSON numbers, addresses,
// text and dates JSON strings.
Verdict AgreesInJson(const CflowField& row, const std::string& theirs,
                     const rapidjson::Value& ours) {
    // A negative or fractional number fails without a why. Only a value that is not a number at
    // all gets one.
    switch (row.form) {
    case Form::Number: {
        const auto a = ParseNumber(theirs);
        return {a && ours.IsUint64() && Masked(ours.GetUint64(), row.mask) == *a,
                ours.IsNumber() ? "" : "not a JSON number"};
    }
    case Form::Uptime: {
        const auto a = TsharkUptimeMs(theirs);
        return {a && ours.IsUint64() && ours.GetUint64() == static_cast<std::uint64_t>(*a),
                ours.IsNumber() ? "" : "not a JSON number"};
    }
    case Form::Address: {
        const auto a = AddressBytes(theirs);
        return {a && ours.IsString() && AddressBytes(ours.GetString()) == a,
                ours.IsString() ? "" : "not JSON text"};
    }
    case Form::Instant: {
        // --json keeps the element's precision; tshark writes nanoseconds.
        const auto a = TsharkDateNs(theirs);
        // An exact match in ns. A milliseconds element "…20.057Z" agrees with tshark's
        // "…20.057000000 UTC".
        const auto b = ours.IsString() ? Rfc3339Ns(ours.GetString()) : std::nullopt;
        return {a && b && *a == *b, a ? "" : "tshark's value is not a date"};
    }
    case Form::Text:
        return {ours.IsString() && theirs == ours.GetString(),
                ours.IsString() ? "" : "not JSON text"};
    // Part::Record rows use only the forms above. Any other form does not agree.
    default:
        return {};
    }
}

class JsonComparison {
public:
    // `ours` holds this datagram's --json records in line order, and they are paired with tshark's
    // records by position.
    JsonComparison(const TsharkDatagram& theirs, std::vector<const JsonRecord*> ours,
                   Agreement& agreement)
        : theirs_(theirs), ours_(std::move(ours)), agreement_(agreement) {}

    void Run() {
        const std::string datagram = "datagram " + std::to_string(theirs_.number) + ": ";
        // Each value comes from the top-level fields, and an unreadable one counts as 0. The
        // domain is source_id (v9) or od_id (IPFIX).
        std::uint64_t version = 0, domain = 0, engineType = 0, engineId = 0;
        for (const TsharkNode& n : theirs_.cflow) {
            const std::uint64_t value = ParseNumber(n.show).value_or(0);
            if (n.name == "cflow.version")
                version = value;
            else if (n.name == "cflow.source_id" || n.name == "cflow.od_id")
                domain = value;
            else if (n.name == "cflow.engine_type")
                engineType = value;
            else if (n.name == "cflow.engine_id")
                engineId = value;
        }
        // v5 has no domain field, so it is built from the engine bytes. Engine type 1 and ID 2
        // give 1 × 256 + 2 = 258.
        if (version == 5)
            domain = engineType * 256 + engineId;
        // tshark's records in order, each with the ID of its set.
        std::vector<std::pair<const TsharkNode*, std::uint64_t>> records;
        // v5 records sit at the top with no set, so their set ID is 0. Other records take the
        // set's flowset_id.
        for (const TsharkNode& top : theirs_.cflow) {
            if (IsRecordGroup(top))
                records.emplace_back(&top, 0);
            if (!IsSetGroup(top))
                continue;
            std::uint64_t setId = 0;
            for (const TsharkNode& n : top.children) {
                // setId holds the last flowset_id seen, so it must come before the set's records,
                // as it does in tshark's order.
                if (n.name == "cflow.flowset_id")
                    setId = ParseNumber(n.show).value_or(0);
                if (IsRecordGroup(n))
                    records.emplace_back(&n, setId);
            }
        }
        // A count mismatch would pair records wrongly, so the datagram is reported once and not
        // compared record by record.
        if (records.size() != ours_.size()) {
            agreement_.disagreements.push_back(datagram + "tshark shows " +
                                               std::to_string(records.size()) +
                                               " records, --json " + std::to_string(ours_.size()));
            return;
        }
        for (std::size_t r = 0; r < records.size(); ++r) {
            const rapidjson::Document& line = ours_[r]->document;
            const std::string where = datagram + "record " + std::to_string(r + 1) + " (" +
                                      records[r].first->show + "): ";
            ++agreement_.records;
            Envelope(where, line, "version", version);
            Envelope(where, line, "domain", domain);
            // v5 has no templates, so the key is not checked.
            if (version != 5)
                Envelope(where, line, "template", records[r].second);
            const auto fields = line.FindMember("fields");
            if (fields == line.MemberEnd() || !fields->value.IsObject()) {
                agreement_.disagreements.push_back(where + "no \"fields\" in " + ours_[r]->line);
                continue;
            }
            // The offsets of each name's fields: a second one is "name#2".
            std::map<std::string, std::vector<std::size_t>> seen;
            // Only named nodes are compared. Unnamed groups inside a record are walked through.
            Walk(records[r].first->children, [&](const TsharkNode& n) {
                if (!n.name.empty())
                    Field(where, n, fields->value, version == 5, seen);
            });
        }
    }

private:
    // Checks a top-level key of the line, which must be an unsigned integer equal to tshark's
    // value. A match counts as one field.
    void Envelope(const std::string& where, const rapidjson::Document& line, const char* key,
                  std::uint64_t theirs) {
        const auto found = line.FindMember(key);
        if (found == line.MemberEnd() || !found->value.IsUint64() ||
            found->value.GetUint64() != theirs)
            agreement_.disagreements.push_back(
                where + "tshark's " + key + " = " + std::to_string(theirs) +
                ", --json's = " + (found == line.MemberEnd() ? "(none)" : JsonText(found->value)));
        else
            ++agreement_.fields;
    }

    // `seen` maps a name to the offsets already matched under it in this record. The order of
    // those offsets gives the "#N" suffixes.
    void Field(const std::string& where, const TsharkNode& n, const rapidjson::Value& fields,
               bool v5, std::map<std::string, std::vector<std::size_t>>& seen) {
        if (const std::optional<std::string> why = WhyLeftOut(n.name)) {
            ++agreement_.leftOut[*why];
            return;
        }
        const std::string what =
            where + "tshark's " + n.name + " " + Place(n.offset, n.length) + " = " + Quoted(n.show);
        const CflowField* match = nullptr;
        std::string key, names;
        const std::vector<const CflowField*> rows = RowsOf(n.name);
        // A name that the table maps only to header or structure rows has no counterpart in
        // --json, so it is counted as left out. An unmapped name falls through to the report
        // below.
        if (!rows.empty() && std::none_of(rows.begin(), rows.end(), [](const CflowField* row) {
                return row->part == Part::Record;
            })) {
            ++agreement_.leftOut[n.name + ": not a record's value, which is all --json has"];
            return;
        }
        for (const CflowField* row : rows) {
            // For v5, only rows with a v5 field are candidates.
            if (row->part != Part::Record || (v5 && !row->v5))
                continue;
            // tshark may show one field as several (its bit fields).
            const std::vector<std::size_t>& offsets = seen[row->ours];
            // This is the offset's position if it was seen, or one past the end if it is new. A
            // second sourceIPv4Address at a new offset is "sourceIPv4Address#2". A bit field over
            // the same offset, such as a forwarding status code, reuses the plain key.
            const std::size_t occurrence =
                std::find(offsets.begin(), offsets.end(), n.offset) - offsets.begin() + 1;
            const std::string name =
                occurrence == 1 ? row->ours : row->ours + ("#" + std::to_string(occurrence));
            names += (names.empty() ? "" : " or ") + Quoted(name) + ElementText(*row);
            // Keys from two rows in one record are reported as ambiguous. For example, both
            // flowStartSeconds and flowStartMilliseconds could stand for cflow.abstimestart.
            if (fields.HasMember(name.c_str())) {
                if (match) {
                    agreement_.disagreements.push_back(what + ": both " + Quoted(key) + " and " +
                                                       Quoted(name) + " are in --json's record");
                    return;
                }
                match = row;
                key = name;
            }
        }
        if (!match) {
            agreement_.disagreements.push_back(
                what + (names.empty() ? ": the table neither maps this field nor says why it is "
                                        "left out"
                                      : ": --json's record has no " + names));
            return;
        }
        // An offset is recorded only once it is matched, so a later occurrence is numbered by the
        // earlier matched ones.
        if (std::find(seen[match->ours].begin(), seen[match->ours].end(), n.offset) ==
            seen[match->ours].end())
            seen[match->ours].push_back(n.offset);
        const rapidjson::Value& ours = fields[key.c_str()];
        const Verdict verdict = AgreesInJson(*match, n.show, ours);
        if (verdict.ok)
            ++agreement_.fields;
        else
            agreement_.disagreements.push_back(
                what + ", --json's " + Quoted(key) + " = " + JsonText(ours) +
                (verdict.why.empty() ? "" : " (" + verdict.why + ")"));
    }

    const TsharkDatagram& theirs_;
    std::vector<const JsonRecord*> ours_;
    Agreement& agreement_;
};

} // namespace

// Each <packet> starts a datagram numbered by its position. The frame's "num" field, read outside
// the cflow layer, then gives the real number.
std::vector<TsharkDatagram> ParsePdml(const QByteArray& pdml, std::string& error) {
    std::vector<TsharkDatagram> datagrams;
    QXmlStreamReader xml(pdml);
    // Holds only the chain of fields open now. Only the innermost list grows, and a closed
    // sibling's pointer has already been popped, so the pointers stay valid.
    std::vector<TsharkNode*> open; // the cflow fields being read, innermost last
    std::size_t base = 0;          // the cflow layer's offset in the frame
    int depth = 0, cflowDepth = -1;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QXmlStreamAttributes a = xml.attributes();
            const QString name = a.value(QStringLiteral("name")).toString();
            if (xml.name() == QStringLiteral("packet")) {
                datagrams.emplace_back();
                datagrams.back().number = datagrams.size();
            } else if (xml.name() == QStringLiteral("proto") && name == QStringLiteral("cflow")) {
                cflowDepth = depth;
                // tshark's positions are within the frame. Subtracting the cflow layer's pos makes
                // the offsets comparable with ours.
                base = a.value(QStringLiteral("pos")).toULongLong();
            } else if (xml.name() == QStringLiteral("field") && !datagrams.empty() &&
                       name == QStringLiteral("num") && cflowDepth < 0) {
                datagrams.back().number = a.value(QStringLiteral("show")).toULongLong();
            } else if (xml.name() == QStringLiteral("field") && cflowDepth >= 0) {
                TsharkNode node;
                node.name = name.toStdString();
                node.show = a.value(QStringLiteral("show")).toString().toStdString();
                const std::size_t pos = a.value(QStringLiteral("pos")).toULongLong();
                // A position before the layer would underflow, so it is set to 0.
                node.offset = pos >= base ? pos - base : 0;
                node.length = a.value(QStringLiteral("size")).toULongLong();
                std::vector<TsharkNode>& siblings =
                    open.empty() ? datagrams.back().cflow : open.back()->children;
                siblings.push_back(std::move(node));
                open.push_back(&siblings.back());
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // Only fields opened inside cflow were pushed, so only their ends pop.
            if (cflowDepth >= 0 && depth > cflowDepth && xml.name() == QStringLiteral("field"))
                open.pop_back();
            // Leaving the cflow proto stops the collecting of fields until the next one.
            if (depth == cflowDepth)
                cflowDepth = -1;
            --depth;
        }
    }
    // On an XML error the datagrams read so far are still returned, with error set.
    if (xml.hasError())
        error = "tshark's PDML: " + xml.errorString().toStdString();
    return datagrams;
}

// Reads "# datagram N" headers and node lines of the form "offset length name = value", indented
// two spaces per depth. The value part is optional.
std::vector<TreeDatagram> ParseDumpText(const std::string& text, std::string& error) {
    std::vector<TreeDatagram> datagrams;
    std::vector<std::vector<TreeNode>*> levels; // the node list of each depth
    std::istringstream in(text);
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.empty())
            continue;
        if (line.starts_with("# datagram ")) {
            datagrams.emplace_back();
            // 11 is the length of "# datagram ". An unreadable number becomes 0.
            datagrams.back().number = ParseNumber(line.substr(11)).value_or(0);
            // Each datagram starts again at depth 0.
            levels = {&datagrams.back().top};
            continue;
        }
        if (line.starts_with('#'))
            continue;
        const std::size_t indent = line.find_first_not_of(' ');
        std::istringstream fields(line.substr(indent));
        TreeNode node;
        // After the two numbers, rest begins with the separating space, which substr(1) skips
        // below.
        fields >> node.offset >> node.length;
        std::string rest;
        std::getline(fields, rest);
        const std::size_t equals = rest.find(" = ");
        node.name = rest.substr(1, equals == std::string::npos ? std::string::npos : equals - 1);
        if (equals != std::string::npos)
            node.value = rest.substr(equals + 3);
        const std::size_t depth = indent / 2;
        // A node may be at most one level deeper than the node before it. The line must be read to
        // its end with a name left over, and it must come after a datagram header.
        if (datagrams.empty() || indent % 2 != 0 || depth >= levels.size() || !fields.eof() ||
            rest.empty()) {
            error = "--dump's line " + std::to_string(number) + " is not a node: " + line;
            return datagrams;
        }
        // Deeper levels are dropped before the push, since the push may move the previous siblings
        // and their children lists.
        levels.resize(depth + 1);
        // The new node's children list becomes the level one deeper.
        levels[depth]->push_back(std::move(node));
        levels.push_back(&levels[depth]->back().children);
    }
    return datagrams;
}

// Datagrams that tshark does not read as NetFlow are counted as left out. A compared datagram that
// is missing from --dump is a disagreement.
Agreement CompareDecodeTrees(const std::vector<TsharkDatagram>& tshark,
                             const std::vector<TreeDatagram>& trees) {
    Agreement agreement;
    for (const TsharkDatagram& theirs : tshark) {
        if (!Compared(theirs, agreement))
            continue;
        const TreeDatagram* ours = nullptr;
        // No break, so the last tree with the number is used.
        for (const TreeDatagram& t : trees)
            if (t.number == theirs.number)
                ours = &t;
        if (!ours) {
            agreement.disagreements.push_back("datagram " + std::to_string(theirs.number) +
                                              ": not in --dump's output");
            continue;
        }
        ++agreement.datagrams;
        TreeComparison(theirs, *ours, agreement).Run();
    }
    return agreement;
}

// Parses every line first, then pairs the records by datagram number with tshark's datagrams.
Agreement CompareJsonRecords(const std::vector<TsharkDatagram>& tshark,
                             const std::string& jsonLines) {
    Agreement agreement;
    std::vector<std::unique_ptr<JsonRecord>> records;
    std::istringstream in(jsonLines);
    std::string line;
    while (std::getline(in, line)) {
        auto record = std::make_unique<JsonRecord>();
        record->document.Parse(line.c_str());
        if (record->document.HasParseError() || !record->document.IsObject()) {
            agreement.disagreements.push_back("--json's line is not a JSON object: " + line);
            continue;
        }
        const auto kind = record->document.FindMember("kind");
        const auto datagram = record->document.FindMember("datagram");
        // Lines of any other kind, or with no kind, are skipped without a message.
        if (kind == record->document.MemberEnd() || !kind->value.IsString() ||
            (kind->value.GetString() != std::string("record") &&
             kind->value.GetString() != std::string("options")))
            continue;
        if (datagram == record->document.MemberEnd() || !datagram->value.IsUint64()) {
            agreement.disagreements.push_back("--json's record has no datagram number: " + line);
            continue;
        }
        record->datagram = datagram->value.GetUint64();
        record->line = line;
        records.push_back(std::move(record));
    }
    // Counts the records matched to a tshark datagram, to find those that match none.
    std::size_t paired = 0;
    for (const TsharkDatagram& theirs : tshark) {
        std::vector<const JsonRecord*> ours;
        for (const auto& r : records)
            if (r->datagram == theirs.number)
                ours.push_back(r.get());
        paired += ours.size();
        // --json records for a datagram that tshark does not read as NetFlow or IPFIX are
        // reported, not compared.
        if (!Compared(theirs, agreement)) {
            if (!ours.empty())
                agreement.disagreements.push_back(
                    "datagram " + std::to_string(theirs.number) +
                    ": --json has records where tshark reads no NetFlow or IPFIX");
            continue;
        }
        ++agreement.datagrams;
        JsonComparison(theirs, std::move(ours), agreement).Run();
    }
    // Reports the --json records whose datagram number tshark has no frame for.
    if (paired != records.size())
        agreement.disagreements.push_back(std::to_string(records.size() - paired) +
                                          " of --json's records are of datagrams tshark lacks");
    return agreement;
}

// One summary line, then one line per left-out reason with its count, such as "left out x3:
// cflow.tcpflags.*: the bits of ...".
std::string AgreementText(const Agreement& agreement) {
    std::string text = "compared " + std::to_string(agreement.datagrams) + " datagrams, " +
                       std::to_string(agreement.records) + " records, " +
                       std::to_string(agreement.fields) + " fields; " +
                       std::to_string(agreement.disagreements.size()) + " disagreements";
    for (const auto& [what, count] : agreement.leftOut)
        text += "\n  left out x" + std::to_string(count) + ": " + what;
    return text;
}

} // namespace tsharkagreement
