/*
 * Shows one template's records from the catalog as a Qt table, one row per record and one column
 * per layout field. SetRecords either resets the whole model or updates it in place. It updates in
 * place when the stream, template ID and layout match and the total has not gone down: it trims
 * rows that left the front and appends the new ones, each inside Qt's row signals. SetLayout
 * caches the column types and titles that data() and headerData() read. Cell texts also use the
 * announced names and a cached date-time formatter.
 */
#include "main/templaterecordsmodel.h"

#include "exporters/templatetext.h"
#include "report/fieldvaluetext.h"

#include <algorithm>
#include <map>

TemplateRecordsModel::TemplateRecordsModel(QObject* parent)
    : QAbstractTableModel(parent), timeText_(DateTimeText::System()) {}

// Runs only between beginResetModel and endResetModel, so a view never sees titles_ or types_ that
// disagree with the layout. A null layout leaves zero columns.
void TemplateRecordsModel::SetLayout(const netflow::SharedTemplate& layout) {
    types_.clear();
    titles_.clear();
    if (!layout)
        return;
    for (std::size_t f = 0; f < layout->Fields().size(); ++f) {
        const netflow::TemplateField& field = layout->Fields()[f];
        types_.push_back(FieldElement(field).type);
        titles_.push_back(QString::fromStdString(FieldName(field)));
    }
}

void TemplateRecordsModel::SetRecords(const std::optional<CatalogRecords>& records) {
    // A total that went down cannot be followed by trimming and appending, so it falls into the
    // reset branch, like a new stream, template or layout.
    const bool sameColumns = records_ && records && records_->stream == records->stream &&
                             records_->templateId == records->templateId &&
                             records_->layout == records->layout &&
                             records->total >= records_->total;
    if (!sameColumns) {
        beginResetModel();
        records_ = records;
        SetLayout(records_ ? records_->layout : nullptr);
        endResetModel();
        return;
    }
    // The same columns: drop the oldest rows that went, append the new ones.
    const std::size_t before = records_->records.size();
    const std::size_t added = static_cast<std::size_t>(records->total - records_->total);
    const std::size_t kept = records->records.size() - std::min(added, records->records.size());
    // Removal runs before insertion so the row numbers given to beginInsertRows count the already
    // shortened list. records and origins are cut by the same amount to stay parallel.
    if (before > kept) {
        beginRemoveRows({}, 0, static_cast<int>(before - kept) - 1);
        const auto gone = static_cast<std::ptrdiff_t>(before - kept);
        records_->records.erase(records_->records.begin(), records_->records.begin() + gone);
        records_->origins.erase(records_->origins.begin(), records_->origins.begin() + gone);
        endRemoveRows();
    }
    if (records->records.size() > kept) {
        beginInsertRows({}, static_cast<int>(kept), static_cast<int>(records->records.size()) - 1);
        const auto from = static_cast<std::ptrdiff_t>(kept);
        records_->records.insert(records_->records.end(), records->records.begin() + from,
                                 records->records.end());
        records_->origins.insert(records_->origins.end(), records->origins.begin() + from,
                                 records->origins.end());
        endInsertRows();
    }
    // Stored so the next call measures the records added from this point.
    records_->total = records->total;
}

// Splits the row's record bytes into one span per layout field. The row must be in range and
// records_ must be set; data() ensures this, because rowCount is 0 otherwise.
std::vector<std::span<const std::uint8_t>> TemplateRecordsModel::ValuesOf(int row) const {
    return RecordFieldValues(*records_->layout, records_->records[static_cast<std::size_t>(row)]);
}

std::optional<RecordPlace> TemplateRecordsModel::PlaceOf(int row) const {
    // Both parallel vectors are checked, so a row that was trimmed away yields no place.
    if (row < 0 || !records_ || static_cast<std::size_t>(row) >= records_->origins.size() ||
        static_cast<std::size_t>(row) >= records_->records.size())
        return std::nullopt;
    const auto r = static_cast<std::size_t>(row);
    return RecordPlace{records_->origins[r].datagram, records_->origins[r].offset,
                       records_->records[r].size()};
}

int TemplateRecordsModel::rowCount(const QModelIndex& parent) const {
    // A record set without a layout shows no rows, so data() never reaches ValuesOf with a null
    // layout.
    if (parent.isValid() || !records_ || !records_->layout)
        return 0;
    return static_cast<int>(records_->records.size());
}

int TemplateRecordsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

QVariant TemplateRecordsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::AccessibleTextRole))
        return {};
    // A record with fewer values than the columns leaves the extra cells empty. Display and
    // accessible text share the formatted value; the tooltip shows the raw bytes.
    const auto values = ValuesOf(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    if (column >= values.size())
        return {};
    if (role == Qt::ToolTipRole)
        return QString::fromStdString(RawBytesText(values[column]));
    return QString::fromStdString(FieldValueText(records_->layout->Fields()[column], types_[column],
                                                 values[column], timeText_, &names_));
}

void TemplateRecordsModel::SetNames(const AnnouncedNames* names) {
    // The names are copied, so the model keeps no pointer into the caller's snapshot. An equal set
    // emits nothing; otherwise every cell is marked changed, since any cell may show a name.
    AnnouncedNames next = names ? *names : AnnouncedNames{};
    if (next == names_)
        return;
    names_ = std::move(next);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

QVariant TemplateRecordsModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    if (role != Qt::DisplayRole)
        return {};
    // Rows are numbered from 1 in the vertical header.
    if (orientation == Qt::Vertical)
        return section + 1;
    if (section < 0 || static_cast<std::size_t>(section) >= titles_.size())
        return {};
    return titles_[static_cast<std::size_t>(section)];
}

std::string TemplateRecordsModel::Csv(std::string_view lineEnd) {
    if (!records_)
        return {};
    return TemplateRecordsCsv(*records_, timeText_, lineEnd);
}

// The maps sort cells by row, then by column. Example: cells (0,2), (2,1) and (2,3) give "a" on
// one line and "b\t\tc" on the next; the unchosen column 2 becomes an empty cell.
QString TemplateRecordsModel::CellsText(const QModelIndexList& indexes) const {
    std::map<int, std::map<int, QString>> rows;
    for (const QModelIndex& index : indexes)
        rows[index.row()][index.column()] = data(index, Qt::DisplayRole).toString();
    QStringList lines;
    for (const auto& [row, cells] : rows) {
        QStringList line;
        const int first = cells.begin()->first;
        const int last = cells.rbegin()->first;
        for (int c = first; c <= last; ++c) {
            const auto found = cells.find(c);
            line << (found == cells.end() ? QString() : found->second);
        }
        lines << line.join(u'\t');
    }
    return lines.join(u'\n');
}
