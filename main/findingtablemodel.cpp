/*
 * Shows a vector of Finding as a Qt table, one row per Finding and one column per FindingColumn.
 * Cell text comes from FindingCellText, a row's tooltip from its finding code's reference, and a
 * header's tooltip from ColumnMeaning. SetFindings takes a whole new list each time and tells
 * views how it differs from the old one, assuming old rows keep their places when the list grows.
 * The dropped-datagram count and the time formatter are kept beside the rows because both the
 * cells and the CSV need them.
 */
#include "main/findingtablemodel.h"

#include "findings/findingtext.h"

namespace {

// Header tooltips; the empty text after the switch is returned only for a value outside the enum.
const char* ColumnMeaning(FindingColumn column) {
    switch (column) {
    case FindingColumn::Exporter:
        return "Sender's address and port";
    case FindingColumn::Stream:
        return "The version and the stream within the exporter";
    case FindingColumn::Severity:
        return "error: against the RFC or the format; warning: likely wrong; note: worth knowing";
    case FindingColumn::Code:
        return "The finding's stable code";
    case FindingColumn::Finding:
        return "What is wrong, with the figures of the example";
    case FindingColumn::Count:
        return "Datagrams that showed it";
    case FindingColumn::FirstSeen:
        return "Arrival of the first datagram that showed it";
    case FindingColumn::LastSeen:
        return "Arrival of the latest datagram that showed it";
    case FindingColumn::Example:
        return "The first datagram that showed it, numbered from 1 since start, and the byte "
               "offset in it";
    }
    return "";
}

} // namespace

FindingTableModel::FindingTableModel(QObject* parent)
    : QAbstractTableModel(parent), timeText_(DateTimeText::System()) {}

// droppedDatagrams_ is set first, so cells redrawn by any notification below already use the new
// count.
void FindingTableModel::SetFindings(std::vector<Finding> findings, long long droppedDatagrams) {
    droppedDatagrams_ = droppedDatagrams;
    const int before = static_cast<int>(rows_.size());
    const int after = static_cast<int>(findings.size());
    // A shorter list cannot be a grown copy of the old one, so views drop everything and read
    // again; 5 rows followed by 2 gives a reset.
    if (after < before) { // a new start
        beginResetModel();
        rows_ = std::move(findings);
        endResetModel();
        return;
    }
    // A longer list is taken as the old rows plus new ones at the end: with 3 rows before and 5
    // after, rows 3 and 4 are announced as inserted.
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        rows_ = std::move(findings);
        endInsertRows();
    } else {
        rows_ = std::move(findings);
    }
    // Old rows may have new counts or times, so rows 0 to before - 1 are redrawn across every
    // column; an empty previous list needs nothing.
    if (before > 0)
        emit dataChanged(index(0, 0), index(before - 1, kFindingColumns - 1), {Qt::DisplayRole});
}

std::string FindingTableModel::Csv(std::string_view lineEnd) {
    return FindingsCsv(rows_, timeText_, droppedDatagrams_, lineEnd);
}

int FindingTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FindingTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kFindingColumns;
}

QVariant FindingTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Finding& finding = rows_[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<FindingColumn>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(
            FindingCellText(finding, column, timeText_, droppedDatagrams_));
    // Every cell of a row shows the same tooltip, the reference text of the finding's code.
    case Qt::ToolTipRole:
        return QString::fromUtf8(InfoOf(finding.code).reference.data(),
                                 static_cast<qsizetype>(InfoOf(finding.code).reference.size()));
    // Counts are right-aligned so their digits line up; every other column is left-aligned.
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(
            Qt::AlignVCenter | (column == FindingColumn::Count ? Qt::AlignRight : Qt::AlignLeft));
    default:
        return {};
    }
}

QVariant FindingTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and sections outside the columns fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= kFindingColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    const auto column = static_cast<FindingColumn>(section);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(FindingColumnTitle(column));
    if (role == Qt::ToolTipRole)
        return QString::fromLatin1(ColumnMeaning(column));
    return {};
}
