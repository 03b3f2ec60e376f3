/*
 * Turns options tables into display text: the column titles, a table's title with its row count,
 * and the five cells of a row. Named tables fill their cells from the row's number, name,
 * description or sampling. Generic rows are read again through their stored layout and record: the
 * scope fields go to the key cell and the rest to the details cell. Times go through the caller's
 * DateTimeText, and values through FieldValueText with the announced names.
 */
#include "exporters/optionstext.h"

#include "exporters/samplingtext.h"
#include "exporters/templatetext.h"
#include "report/fieldvaluetext.h"

namespace {

// "name=value" of the fields [from, to) of a generic row's record.
std::string FieldsText(const OptionsRow& row, std::size_t from, std::size_t to,
                       std::string_view separator, const AnnouncedNames& names,
                       DateTimeText& timeText) {
    // A row without a layout gives empty text.
    if (!row.layout)
        return {};
    const std::vector<std::span<const std::uint8_t>> values =
        RecordFieldValues(*row.layout, row.record);
    const std::vector<netflow::TemplateField>& fields = row.layout->Fields();
    std::string text;
    // Stops at whichever comes first, `to` or the number of values read from the record.
    for (std::size_t i = from; i < to && i < values.size(); ++i) {
        if (!text.empty())
            text += separator;
        text += FieldName(fields[i]) + '=';
        text +=
            FieldValueText(fields[i], FieldElement(fields[i]).type, values[i], timeText, &names);
    }
    return text;
}

} // namespace

const char* OptionsColumnTitle(OptionsColumn column) {
    static const char* const kTitles[kOptionsColumns] = {"Table and key", "Name", "Details",
                                                         "Last announced", "Announcements"};
    // Indexed by the enum's value, so kTitles must follow the order of OptionsColumn.
    return kTitles[static_cast<int>(column)];
}

std::string OptionsTableTitle(const OptionsTable& table) {
    std::string title;
    switch (table.kind) {
    case OptionsTableKind::Interfaces:
        title = "Interfaces";
        break;
    case OptionsTableKind::Samplers:
        title = "Samplers";
        break;
    case OptionsTableKind::Vrfs:
        title = "VRFs";
        break;
    case OptionsTableKind::Applications:
        title = "Applications";
        break;
    case OptionsTableKind::Generic:
        title = "Options template " + std::to_string(table.templateId);
        break;
    }
    // For example, template 404 with two rows gives "Options template 404 (2)".
    return title + " (" + std::to_string(table.rows.size()) + ")";
}

std::array<std::string, kOptionsColumns> OptionsRowCells(const OptionsTable& table,
                                                         const OptionsRow& row,
                                                         const AnnouncedNames& names,
                                                         DateTimeText& timeText) {
    std::array<std::string, kOptionsColumns> cells;
    // The key cell uses the number first, then "(exporter)" for a sampler row without an ID, then
    // the key as hex. A generic row's key cell is filled below from its scope fields.
    if (row.number)
        cells[0] = std::to_string(*row.number);
    else if (table.kind == OptionsTableKind::Samplers)
        cells[0] = "(exporter)"; // sampling said for the whole scope, no sampler ID
    else if (table.kind != OptionsTableKind::Generic)
        cells[0] = HexText(row.key);
    cells[1] = row.name;
    switch (table.kind) {
    case OptionsTableKind::Interfaces:
    case OptionsTableKind::Applications:
        cells[2] = row.description;
        break;
    case OptionsTableKind::Samplers:
        cells[2] = SamplingText(row.sampling);
        break;
    case OptionsTableKind::Vrfs:
        break;
    case OptionsTableKind::Generic:
        // A generic row without a layout leaves both its key and details cells empty.
        if (row.layout) {
            const std::size_t scopes = row.layout->ScopeCount();
            cells[0] = FieldsText(row, 0, scopes, ", ", names, timeText);
            cells[2] = FieldsText(row, scopes, row.layout->Fields().size(), "; ", names, timeText);
        }
        break;
    }
    cells[3] = timeText.Format(row.lastMs);
    cells[4] = std::to_string(row.announcements);
    return cells;
}
