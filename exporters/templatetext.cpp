/*
 * Turns catalog data into the words of the Templates window, its Copy and its Save: template
 * states and refusals, column titles, stream, template and field node lines, and record values as
 * CSV. The functions keep no state of their own. TemplateCellText, FieldParts and
 * TemplateRecordsCsv share FieldName and FieldElement, so a field is named and typed the same way
 * in the tree and in the CSV.
 */
#include "exporters/templatetext.h"

#include "exporters/csvfield.h"
#include "exporters/exportertable.h"
#include "report/endpointtext.h"
#include "report/fieldvaluetext.h"

#include <cstdio>

namespace {

// InUse with a refusal other than None gets the refusal's text appended, while Withdrawn ignores
// any refusal it holds.
std::string StateText(const CatalogTemplate& t) {
    switch (t.state) {
    case TemplateState::InUse:
        if (t.refusal != netflow::RefusalReason::None)
            return "in use; a later definition refused: " + RefusalText(t.refusal);
        return "in use";
    case TemplateState::Withdrawn:
        return "withdrawn";
    case TemplateState::Refused:
        return "refused: " + RefusalText(t.refusal);
    }
    // Reached only for a value outside the enum, which gives an empty cell.
    return {};
}

std::string TemplateIdText(const CatalogTemplate& t) {
    std::string text = std::to_string(t.id);
    if (!t.options)
        return text;
    // Without a kept definition the scope count is not known and shows as 0, so id 300 reads "300
    // options, 0 scopes"; with one scope it reads "300 options, 1 scope".
    const std::uint16_t scopes = t.definition ? t.definition->ScopeCount() : 0;
    text += " options, " + std::to_string(scopes) + (scopes == 1 ? " scope" : " scopes");
    return text;
}

std::string SecondsText(std::int64_t ms) {
    char text[32];
    // Whole seconds print without decimals and others with three: 30000 gives "30" and 1500 gives
    // "1.500".
    if (ms % 1000 == 0)
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(ms / 1000));
    else
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000);
    return text;
}

} // namespace

std::string RefusalText(netflow::RefusalReason reason) {
    using netflow::RefusalReason;
    switch (reason) {
    case RefusalReason::IdBelow256:
        return "ID below 256";
    case RefusalReason::ZeroLength:
        return "bad length: records of 0 bytes";
    case RefusalReason::TooLong:
        return "bad length: records longer than a message";
    case RefusalReason::ExporterCap:
        return "the exporter's template cap";
    case RefusalReason::TotalCap:
        return "the template cap of all exporters";
    case RefusalReason::FieldCap:
        return "the field specifier cap";
    case RefusalReason::StreamCap:
        return "the stream cap";
    case RefusalReason::None:
        break;
    }
    return {};
}

const char* TemplateColumnTitle(TemplateColumn column) {
    static const char* const kTitles[kTemplateColumns] = {
        "Template",  "Fields",           "Record length", "First seen", "Last seen",
        "Refreshes", "Refresh interval", "Redefinitions", "State"};
    // The titles must stay in the enum's order, since the enum's value is the index; a column
    // added to the enum without a title here leaves a null pointer in that slot.
    return kTitles[static_cast<int>(column)];
}

std::string StreamNodeText(const StreamKey& key) {
    return EndpointText(key.address, key.port) + ", " + VersionText(key.version) + ", " +
           StreamText(key);
}

std::string TemplateCellText(const CatalogTemplate& t, TemplateColumn column,
                             DateTimeText& timeText) {
    // With no definition, the Fields and Record length cells stay empty while the history columns
    // still fill.
    const netflow::FlowTemplate* d = t.definition.get();
    switch (column) {
    case TemplateColumn::Template:
        return TemplateIdText(t);
    case TemplateColumn::Fields:
        return d ? std::to_string(d->Fields().size()) : std::string();
    case TemplateColumn::RecordLength:
        if (!d)
            return {};
        // A single variable-length field makes the whole record length "variable"; otherwise the
        // fixed record length is shown.
        return d->HasVariableLength() ? "variable" : std::to_string(d->MinRecordLength());
    case TemplateColumn::FirstSeen:
        return timeText.Format(t.firstSeenMs);
    case TemplateColumn::LastSeen:
        return timeText.Format(t.lastSeenMs);
    case TemplateColumn::Refreshes:
        return std::to_string(t.refreshes);
    case TemplateColumn::RefreshInterval:
        return t.refreshIntervalMs ? SecondsText(*t.refreshIntervalMs) : std::string();
    case TemplateColumn::Redefinitions:
        return std::to_string(t.redefinitions);
    case TemplateColumn::State:
        return StateText(t);
    }
    return {};
}

netflow::ElementInfo FieldElement(const netflow::TemplateField& field) {
    // v9 scope fields are looked up in the scope table rather than as elements, because their ids
    // are scope types.
    if (field.v9Scope)
        return netflow::DescribeV9Scope(field.id);
    return netflow::DescribeElement(field.id, field.enterprise);
}

std::string FieldName(const netflow::TemplateField& field) {
    if (field.v9Scope) {
        const netflow::ElementInfo scope = netflow::DescribeV9Scope(field.id);
        // An unknown v9 scope still gets a name from its number, e.g. "scope 9".
        return scope.known ? std::string(scope.name) : "scope " + std::to_string(field.id);
    }
    return netflow::ElementName(field.id, field.enterprise);
}

FieldNodeParts FieldParts(const netflow::TemplateField& field, std::size_t index) {
    FieldNodeParts parts;
    parts.position = std::to_string(index + 1);
    parts.elementId = std::to_string(field.id);
    if (field.enterprise != 0)
        parts.enterprise = std::to_string(field.enterprise);
    parts.name = FieldName(field);
    // "variable" is also the marker that FieldNodeText compares against, so the two must change
    // together.
    parts.length = field.variable ? "variable" : std::to_string(field.length);
    parts.dataType = netflow::DataTypeName(FieldElement(field).type);
    return parts;
}

std::string FieldNodeText(const FieldNodeParts& parts) {
    std::string text = parts.position + ". " + parts.name + ": element " + parts.elementId;
    if (!parts.enterprise.empty())
        text += ", enterprise " + parts.enterprise;
    // The singular is used only for exactly "1": "1 byte", but "4 bytes".
    if (parts.length == "variable")
        text += ", variable length";
    else
        text += ", " + parts.length + (parts.length == "1" ? " byte" : " bytes");
    return text + ", " + parts.dataType;
}

std::vector<std::span<const std::uint8_t>> RecordFieldValues(const netflow::FlowTemplate& layout,
                                                             std::span<const std::uint8_t> record) {
    std::vector<std::span<const std::uint8_t>> values;
    // There is one span per field. Each span owns nothing and stays valid only as long as the
    // bytes its FieldValue pointed at.
    values.reserve(layout.Fields().size());
    netflow::ForEachFieldValue(
        layout, record, [&values](const netflow::TemplateField&, const netflow::FieldValue& value) {
            values.emplace_back(value.data, value.size);
        });
    return values;
}

std::string TemplateRecordsCsv(const CatalogRecords& records, DateTimeText& timeText,
                               std::string_view lineEnd) {
    std::string out;
    // Without a layout there are no columns to name, so the CSV is empty, header line included.
    if (!records.layout)
        return out;
    const std::vector<netflow::TemplateField>& fields = records.layout->Fields();
    std::vector<netflow::DataType> types;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (f > 0)
            out += ',';
        AppendCsvField(out, FieldName(fields[f]));
        // Each column's type is looked up once here and then used for that column's value in every
        // record.
        types.push_back(FieldElement(fields[f]).type);
    }
    out += lineEnd;
    for (const std::vector<std::uint8_t>& record : records.records) {
        const auto values = RecordFieldValues(*records.layout, record);
        // The loop runs over the values, not the fields, so a record that yields no values still
        // ends a line, with no cells.
        for (std::size_t f = 0; f < values.size(); ++f) {
            if (f > 0)
                out += ',';
            AppendCsvField(out, FieldValueText(types[f], values[f], timeText));
        }
        out += lineEnd;
    }
    return out;
}
