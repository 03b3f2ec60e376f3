/*
 * Presents the stream figures as a flat table. Each cell's text, sort value, tooltip and alignment
 * come from the kExporterColumnTable entry for its column, with times formatted through a
 * DateTimeText taken from the system. SetStreams replaces the whole vector on each refresh and
 * signals views with the narrowest change that fits.
 */
#include "main/exportertablemodel.h"

#include "exporters/exportertable.h"

ExporterTableModel::ExporterTableModel(QObject* parent)
    : QAbstractTableModel(parent), timeText_(DateTimeText::System()) {}

// Growing from 3 to 5 rows inserts rows 3 and 4 and then marks rows 0 to 2 changed. A shorter list
// resets the model, which drops the selection. An equal count only marks the old rows changed, and
// 0 rows to 0 rows signals nothing.
void ExporterTableModel::SetStreams(std::vector<StreamFigures> streams) {
    const int before = static_cast<int>(rows_.size());
    const int after = static_cast<int>(streams.size());
    if (after < before) { // a new start
        beginResetModel();
        rows_ = std::move(streams);
        endResetModel();
        return;
    }
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        rows_ = std::move(streams);
        endInsertRows();
    } else {
        rows_ = std::move(streams);
    }
    if (before > 0)
        emit dataChanged(index(0, 0), index(before - 1, kExporterColumns - 1),
                         {Qt::DisplayRole, Qt::ToolTipRole});
}

std::string ExporterTableModel::Csv(std::string_view lineEnd) {
    return ExporterTableCsv(rows_, timeText_, lineEnd);
}

int ExporterTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ExporterTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kExporterColumns;
}

QVariant ExporterTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const StreamFigures& stream = rows_[static_cast<std::size_t>(index.row())];
    const ExporterColumnInfo& column = kExporterColumnTable[index.column()];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(column.text(stream, timeText_));
    // Columns without a sortValue sort by their displayed text.
    case kSortRole:
        if (column.sortValue)
            return column.sortValue(stream);
        return QString::fromStdString(column.text(stream, timeText_));
    case Qt::ToolTipRole:
        if (column.detail)
            return QString::fromStdString(column.detail(stream));
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (column.numeric ? Qt::AlignRight : Qt::AlignLeft));
    default:
        return {};
    }
}

QVariant ExporterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and sections out of range fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= kExporterColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    const ExporterColumnInfo& column = kExporterColumnTable[section];
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(column.title);
    if (role == Qt::ToolTipRole)
        return QString::fromLatin1(column.meaning);
    return {};
}
