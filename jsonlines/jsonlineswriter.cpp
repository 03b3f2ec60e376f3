/*
 * Streams decoded v5, v9 and IPFIX messages as JSON Lines into an in-memory piece that is handed
 * to the output once it reaches kPieceBytes. Consume fixes the message's exporter, arrival and
 * datagram number, then writes each set's template events before that set's records. Each record
 * line is a per-message prefix built once with rapidjson, followed by field text appended by hand.
 * Per-template keys and types are cached in layouts_, keyed by the template pointer. Finish comes
 * last: it adds the findings and flushes what remains, and after the first failed write nothing
 * more reaches the output.
 */
#include "jsonlines/jsonlineswriter.h"

#include "exporters/templatetext.h"
#include "findings/findingtext.h"
#include "jsonlines/jsonfieldvalue.h"
#include "jsonlines/rfc3339.h"
#include "netflow/elementregistry.h"
#include "report/endpointtext.h"

#include <array>
#include <charconv>

using netflow::DecodedMessage;

namespace {

// A v5 record's fields as the IANA elements they are (RFC 3954 §8 numbers
// the same); the pad bytes are left out.
struct V5Field {
    std::uint16_t id;
    std::uint8_t offset;
    std::uint8_t length;
};
// The order of this table is the order of the keys in each v5 line.
constexpr std::array<V5Field, 18> kV5Fields = {{
    {8, 0, 4},   // sourceIPv4Address
    {12, 4, 4},  // destinationIPv4Address
    {15, 8, 4},  // ipNextHopIPv4Address
    {10, 12, 2}, // ingressInterface
    {14, 14, 2}, // egressInterface
    {2, 16, 4},  // packetDeltaCount
    {1, 20, 4},  // octetDeltaCount
    {22, 24, 4}, // flowStartSysUpTime
    {21, 28, 4}, // flowEndSysUpTime
    {7, 32, 2},  // sourceTransportPort
    {11, 34, 2}, // destinationTransportPort
    {6, 37, 1},  // tcpControlBits
    {4, 38, 1},  // protocolIdentifier
    {5, 39, 1},  // ipClassOfService
    {16, 40, 2}, // bgpSourceAsNumber
    {17, 42, 2}, // bgpDestinationAsNumber
    {9, 44, 1},  // sourceIPv4PrefixLength
    {13, 45, 1}, // destinationIPv4PrefixLength
}};

// Passes an explicit length, so views that are not null-terminated can be written.
void Text(JsonWriter& w, std::string_view text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void Key(JsonWriter& w, std::string_view key) {
    w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

// The word for the "event" key; a kind not listed gives an empty string.
const char* EventName(netflow::TemplateEventKind kind) {
    switch (kind) {
    case netflow::TemplateEventKind::Defined:
        return "defined";
    case netflow::TemplateEventKind::Refreshed:
        return "refreshed";
    case netflow::TemplateEventKind::Redefined:
        return "redefined";
    case netflow::TemplateEventKind::Withdrawn:
        return "withdrawn";
    case netflow::TemplateEventKind::Refused:
        return "refused";
    }
    return "";
}

// Names as the Templates window's columns, a repeated one with "#2", "#3".
std::vector<std::string> FieldNames(const netflow::FlowTemplate& layout) {
    std::vector<std::string> names;
    for (const netflow::TemplateField& field : layout.Fields()) {
        const std::string name = FieldName(field);
        // Counts earlier fields with the same name: fields src, dst, src give src, dst, src#2.
        int seen = 0;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (FieldName(layout.Fields()[i]) == name)
                ++seen;
        names.push_back(seen == 0 ? name : name + "#" + std::to_string(seen + 1));
    }
    return names;
}

// Each name as a quoted, escaped JSON key with its colon, e.g. "octetDeltaCount":, so record lines
// can append it without going through rapidjson.
std::vector<std::string> Keys(const std::vector<std::string>& names) {
    std::vector<std::string> keys;
    for (const std::string& name : names) {
        std::string key;
        AppendJsonString(key, name);
        keys.push_back(key + ':');
    }
    return keys;
}

// Appends `,"fields":{...}}` and the line's end: the record's fields, made
// in place, field by field; millions of records a second pass here.
void AppendFields(std::string& out, const netflow::FlowTemplate& layout,
                  const std::vector<std::string>& keys, const std::vector<netflow::DataType>& types,
                  std::span<const std::uint8_t> record) {
    out += ",\"fields\":{";
    // i walks keys and types in field order, so both must be built from this same layout, one
    // entry per field.
    std::size_t i = 0;
    netflow::ForEachFieldValue(layout, record,
                               [&](const netflow::TemplateField&, const netflow::FieldValue& v) {
                                   if (i > 0)
                                       out += ',';
                                   out += keys[i];
                                   AppendFieldValue(out, types[i], {v.data, v.size});
                                   ++i;
                               });
    // Closes the fields object and then the line's own object, whose opening brace came with the
    // prefix.
    out += "}}\n";
}

// The object `w` wrote into `buffer`, open: without its closing brace, so
// that a record's own keys follow.
std::string_view OpenObject(const rapidjson::StringBuffer& buffer) {
    // The buffer ends in the closing brace, so the size less one drops it; the view points into
    // the buffer and lasts only until the buffer is cleared.
    return std::string_view(buffer.GetString(), buffer.GetSize() - 1);
}

} // namespace

// writer_ is bound to buffer_ here, which is why buffer_ is declared before it.
JsonLinesWriter::JsonLinesWriter(Output output, bool recordsOnly)
    : output_(std::move(output)), recordsOnly_(recordsOnly), writer_(buffer_) {}

void JsonLinesWriter::Begin(const DecodedMessage& message, const char* kind) {
    // Clearing and resetting let the one writer start a new object after a finished one.
    buffer_.Clear();
    writer_.Reset(buffer_);
    writer_.StartObject();
    // The common keys come from the message and from the exporter_, datagram_ and arrival_ that
    // Consume set for it.
    Key(writer_, "kind");
    writer_.String(kind);
    Key(writer_, "exporter");
    Text(writer_, exporter_);
    Key(writer_, "version");
    writer_.Uint(message.header.version);
    Key(writer_, "domain");
    writer_.Uint(message.header.domain);
    Key(writer_, "datagram");
    writer_.Uint64(datagram_);
    Key(writer_, "arrival");
    Text(writer_, arrival_);
}

// Closes the line, appends it with its newline and counts it; it stays in out_ until a flush.
void JsonLinesWriter::End() {
    writer_.EndObject();
    out_.append(buffer_.GetString(), buffer_.GetSize());
    out_ += '\n';
    ++lines_;
}

const std::string& JsonLinesWriter::Prefix(const DecodedMessage& message, const char* kind,
                                           std::string& prefix) {
    // An empty prefix means none was made for this message yet, since Consume clears both. The
    // object is closed and its brace dropped, giving e.g. {"kind":"record",...,"arrival":"..." to
    // which each record adds its own keys.
    if (prefix.empty()) {
        Begin(message, kind);
        writer_.EndObject();
        prefix = OpenObject(buffer_);
    }
    return prefix;
}

void JsonLinesWriter::Consume(const DecodedMessage& message) {
    // Counted before any early return, so datagram numbers keep pace with every message, skipped
    // or not, as the findings' example numbers do.
    ++datagram_;
    // Once a write has failed, no more lines are built.
    if (failed_)
        return;
    const netflow::MessageHeader& header = message.header;
    if (!header.hasDomain || (header.version != 5 && header.version != 9 && header.version != 10))
        return; // no record can be read from it
    // Computed once per message and shared by all of its lines.
    exporter_ = EndpointText(message.exporter.address, message.exporter.port);
    arrival_.clear();
    arrivalText_.Append(arrival_, message.arrivalNs, 9);
    recordPrefix_.clear();
    optionsPrefix_.clear();
    if (header.version == 5) {
        WriteV5Records(message);
    } else {
        std::size_t event = 0; // the template events come in set order
        for (std::size_t s = 0; s < message.sets.size(); ++s) {
            const netflow::DecodedSet& set = message.sets[s];
            // Writes the events whose set index is s before that set's records, so a template
            // defined in a set precedes the records it describes; with records only, the events
            // are still stepped over.
            for (; event < message.templateEvents.size() &&
                   message.templateEvents[event].setIndex == s;
                 ++event)
                if (!recordsOnly_)
                    WriteTemplateEvent(message, message.templateEvents[event]);
            // Data sets without a known layout are not written.
            if (set.kind == netflow::SetKind::Data && set.layout)
                WriteRecords(message, set);
        }
    }
    // Flushing only between messages keeps a message's lines together, so a piece may exceed
    // kPieceBytes by one message's lines.
    if (out_.size() >= kPieceBytes)
        Flush();
}

void JsonLinesWriter::WriteV5Records(const DecodedMessage& message) {
    // Built once on first use, since the v5 field names and types are fixed.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const V5Field& field : kV5Fields)
            names.push_back(netflow::ElementName(field.id, 0));
        return Keys(names);
    }();
    static const std::array<netflow::DataType, kV5Fields.size()> types = [] {
        std::array<netflow::DataType, kV5Fields.size()> t;
        for (std::size_t i = 0; i < kV5Fields.size(); ++i)
            t[i] = netflow::DescribeElement(kV5Fields[i].id, 0).type;
        return t;
    }();
    const std::string& prefix = Prefix(message, "record", recordPrefix_);
    // Each record is a fixed kV5RecordBytes slice, so v5RecordCount records must fit in v5Records.
    for (std::size_t r = 0; r < message.v5RecordCount; ++r) {
        const std::span<const std::uint8_t> record =
            message.v5Records.subspan(r * netflow::kV5RecordBytes, netflow::kV5RecordBytes);
        out_ += prefix;
        out_ += ",\"fields\":{";
        for (std::size_t i = 0; i < kV5Fields.size(); ++i) {
            if (i > 0)
                out_ += ',';
            out_ += keys[i];
            AppendFieldValue(out_, types[i],
                             record.subspan(kV5Fields[i].offset, kV5Fields[i].length));
        }
        out_ += "}}\n";
        ++lines_;
    }
}

const JsonLinesWriter::Layout& JsonLinesWriter::LayoutOf(const netflow::SharedTemplate& layout) {
    // Keyed by raw pointer; because the entry holds the template alive, a found pointer is still
    // the same template.
    auto found = layouts_.find(layout.get());
    if (found != layouts_.end())
        return found->second;
    Layout made;
    made.keep = layout;
    made.names = FieldNames(*layout);
    made.keys = Keys(made.names);
    for (const netflow::TemplateField& field : layout->Fields())
        made.types.push_back(FieldElement(field).type);
    // emplace returns the stored entry, so the reference returned points into the map and not to
    // the moved-from local.
    return layouts_.emplace(layout.get(), std::move(made)).first->second;
}

void JsonLinesWriter::WriteRecords(const DecodedMessage& message, const netflow::DecodedSet& set) {
    const Layout& layout = LayoutOf(set.layout);
    // Options records take their own prefix because their kind differs.
    const bool options = set.layout->IsOptions();
    const std::string& prefix = options ? Prefix(message, "options", optionsPrefix_)
                                        : Prefix(message, "record", recordPrefix_);
    char id[8];
    // The set id's text is made once for all records of the set.
    const std::size_t idLength =
        static_cast<std::size_t>(std::to_chars(id, id + sizeof id, set.id).ptr - id);
    for (const netflow::RecordView record : set.Records()) {
        out_ += prefix;
        out_ += ",\"template\":";
        out_.append(id, idLength);
        AppendFields(out_, *set.layout, layout.keys, layout.types, record.Bytes());
        ++lines_;
    }
}

void JsonLinesWriter::WriteTemplateEvent(const DecodedMessage& message,
                                         const netflow::TemplateEvent& event) {
    // Template event lines are built wholly with rapidjson, unlike record lines.
    Begin(message, "template");
    Key(writer_, "event");
    writer_.String(EventName(event.kind));
    Key(writer_, "template");
    writer_.Uint(event.templateId);
    Key(writer_, "options");
    writer_.Bool(event.options);
    if (event.kind == netflow::TemplateEventKind::Withdrawn) {
        Key(writer_, "withdrawn");
        writer_.StartArray();
        for (const std::uint16_t id : message.WithdrawnBy(event))
            writer_.Uint(id);
        writer_.EndArray();
    }
    if (event.kind == netflow::TemplateEventKind::Refused) {
        Key(writer_, "refusal");
        Text(writer_, RefusalText(event.refusal));
    }
    if (event.definition) {
        if (event.options) {
            Key(writer_, "scopes");
            writer_.Uint(event.definition->ScopeCount());
        }
        Key(writer_, "fields");
        writer_.StartArray();
        // Names get the same #2 suffixes as this template's record keys, so a script can match the
        // two.
        const std::vector<std::string> names = FieldNames(*event.definition);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const netflow::TemplateField& field = event.definition->Fields()[i];
            writer_.StartObject();
            Key(writer_, "name");
            Text(writer_, names[i]);
            Key(writer_, "id");
            writer_.Uint(field.id);
            Key(writer_, "enterprise");
            writer_.Uint(field.enterprise);
            Key(writer_, "length");
            writer_.Uint(field.length); // 65535: variable length
            writer_.EndObject();
        }
        writer_.EndArray();
    }
    End();
}

bool JsonLinesWriter::Finish(const std::vector<Finding>& findings, long long droppedDatagrams) {
    // Findings are skipped with records only or after a failure, but the final flush below always
    // runs.
    if (!recordsOnly_ && !failed_) {
        for (const Finding& f : findings) {
            buffer_.Clear();
            writer_.Reset(buffer_);
            writer_.StartObject();
            Key(writer_, "kind");
            writer_.String("finding");
            Key(writer_, "exporter");
            Text(writer_, EndpointText(f.stream.address, f.stream.port));
            Key(writer_, "version");
            writer_.Int(f.stream.version);
            Key(writer_, "domain");
            writer_.Uint(f.stream.streamId);
            Key(writer_, "code");
            Text(writer_, InfoOf(f.code).code);
            Key(writer_, "severity");
            Text(writer_, SeverityText(f.severity));
            Key(writer_, "finding");
            Text(writer_, FindingSentence(f, droppedDatagrams));
            Key(writer_, "count");
            writer_.Uint64(f.count);
            Key(writer_, "first");
            // Finding times are held in milliseconds, so they are scaled to nanoseconds and
            // written with 3 digits.
            Text(writer_, Rfc3339(f.firstSeenMs * 1'000'000, 3));
            Key(writer_, "last");
            Text(writer_, Rfc3339(f.lastSeenMs * 1'000'000, 3));
            Key(writer_, "datagram");
            writer_.Uint64(f.exampleDatagram);
            Key(writer_, "offset");
            writer_.Uint64(f.exampleOffset);
            End();
            // Flushing per finding keeps memory bounded on a long list of findings.
            if (out_.size() >= kPieceBytes)
                Flush();
        }
    }
    Flush();
    return !failed_;
}

void JsonLinesWriter::Flush() {
    // After a failure the output is not called again, yet out_ is still cleared so memory stays
    // bounded.
    if (!failed_ && !out_.empty() && !output_(out_))
        failed_ = true;
    out_.clear();
}

std::string CatalogRecordsJsonLines(const StreamKey& stream, const CatalogRecords& records) {
    // A selection without a layout gives no text.
    if (!records.layout)
        return {};
    const netflow::FlowTemplate& layout = *records.layout;
    const std::vector<std::string> keys = Keys(FieldNames(layout));
    std::vector<netflow::DataType> types;
    for (const netflow::TemplateField& field : layout.Fields())
        types.push_back(FieldElement(field).type);
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Key(w, "kind");
    w.String(layout.IsOptions() ? "options" : "record");
    Key(w, "exporter");
    Text(w, EndpointText(stream.address, stream.port));
    Key(w, "version");
    w.Int(stream.version);
    Key(w, "domain");
    w.Uint(stream.streamId);
    Key(w, "template");
    w.Uint(records.templateId);
    w.EndObject();
    // The buffer lives until the function returns, so this view stays valid through the loop.
    const std::string_view prefix = OpenObject(buffer);
    std::string out;
    // All lines are gathered in one string, unlike the writer's streamed pieces.
    for (const std::vector<std::uint8_t>& record : records.records) {
        out += prefix;
        AppendFields(out, layout, keys, types, record);
    }
    return out;
}
