// The texts of the Templates window: the tree's column headers, its stream,
// template and field nodes, and the records table with its CSV. Shared by
// the window, its Copy and its Save, so that all show the same words.
#pragma once

#include "exporters/templatecatalog.h"
#include "netflow/elementregistry.h"
#include "netflow/flowtemplate.h"
#include "report/datetimetext.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TemplateColumn {
    Template,
    Fields,
    RecordLength,
    FirstSeen,
    LastSeen,
    Refreshes,
    RefreshInterval,
    Redefinitions,
    State,
};
inline constexpr int kTemplateColumns = 9;

const char* TemplateColumnTitle(TemplateColumn column);

// Why a template was refused: "ID below 256", "bad length: ...", a cap.
std::string RefusalText(netflow::RefusalReason reason);

// "192.0.2.1:4739, IPFIX, domain 1": the stream as the Exporters window
// names it.
std::string StreamNodeText(const StreamKey& key);

// One cell of a template's row; `timeText` formats the times as the log's
// time column.
std::string TemplateCellText(const CatalogTemplate& t, TemplateColumn column,
                             DateTimeText& timeText);

// What the registry says of a field's element (v9 scope types included).
netflow::ElementInfo FieldElement(const netflow::TemplateField& field);

// The field's name: the registry's, "scope Interface" for a v9 scope, or
// "e<enterprise>:id<element>" when unknown.
std::string FieldName(const netflow::TemplateField& field);

// The parts of a field's node, and the node's one line of text:
// "1. sourceIPv4Address: element 8, 4 bytes, ipv4Address";
// "3. e9:id100: element 100, enterprise 9, variable length, octetArray".
struct FieldNodeParts {
    std::string position;   // from 1
    std::string elementId;  // "8"
    std::string enterprise; // empty for IANA elements
    std::string name;
    std::string length;   // "4", or "variable" for 65535 in IPFIX
    std::string dataType; // "ipv4Address"
};
FieldNodeParts FieldParts(const netflow::TemplateField& field, std::size_t index);
std::string FieldNodeText(const FieldNodeParts& parts);

// Where each field's value lies in a record of `layout`; empty when the
// record does not hold all of them.
std::vector<std::span<const std::uint8_t>> RecordFieldValues(const netflow::FlowTemplate& layout,
                                                             std::span<const std::uint8_t> record);

// The records as CSV: one column per field named as the field, header line
// first, every line ending in `lineEnd`.
std::string TemplateRecordsCsv(const CatalogRecords& records, DateTimeText& timeText,
                               std::string_view lineEnd = "\r\n");
