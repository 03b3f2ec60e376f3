/*
 * Table model over one ExporterSnapshot. SflowCounterRows turns the snapshot into rows that each
 * name a stream and one of its sFlow sources, and each cell is the text its column's function
 * makes from that stream and source. SetSnapshot keeps views steady: when the old rows are a
 * prefix of the new ones, it swaps the snapshot, marks the kept cells changed and inserts only the
 * tail. Otherwise it resets the model. Csv writes the same rows.
 */
#include "main/sflowcountersmodel.h"

#include <algorithm>

SflowCountersModel::SflowCountersModel(QObject* parent)
    : QAbstractTableModel(parent), timeText_(DateTimeText::System()) {}

void SflowCountersModel::SetSnapshot(ExporterSnapshot snapshot) {
    std::vector<SflowCounterRow> rows = SflowCounterRows(snapshot);
    const auto same = [](const SflowCounterRow& a, const SflowCounterRow& b) {
        return a.stream == b.stream && a.source == b.source;
    };
    // Example: shown rows (s0,a) and (s1,a) with new rows (s0,a), (s1,a), (s1,b) extend the table,
    // so rows 0–1 are marked changed and row 2 is inserted. New rows starting with (s1,a) force a
    // reset.
    const bool extends =
        rows.size() >= rows_.size() && std::equal(rows_.begin(), rows_.end(), rows.begin(), same);
    if (!extends) {
        beginResetModel();
        snapshot_ = std::move(snapshot);
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    const std::size_t before = rows_.size();
    // The kept rows name the same stream and source in the new snapshot, so their cells read fresh
    // values as soon as it is swapped in.
    snapshot_ = std::move(snapshot);
    if (before > 0)
        emit dataChanged(index(0, 0), index(static_cast<int>(before) - 1,
                                            static_cast<int>(kSflowCounterColumns.size()) - 1));
    if (rows.size() > before) {
        // rows_ grows between the begin and end calls, so the view sees the new count inside the
        // insert notification.
        beginInsertRows({}, static_cast<int>(before), static_cast<int>(rows.size()) - 1);
        rows_ = std::move(rows);
        endInsertRows();
    }
}

std::string SflowCountersModel::Csv(std::string_view lineEnd) const {
    return SflowCountersCsv(snapshot_, rows_, timeText_, lineEnd);
}

int SflowCountersModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SflowCountersModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kSflowCounterColumns.size());
}

QVariant SflowCountersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const SflowCounterColumnInfo& column = kSflowCounterColumns[index.column()];
    if (role == Qt::TextAlignmentRole)
        return column.numeric ? QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter)
                              : QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // Alignment is answered above for every cell; only display and accessible text carry the
    // cell's value.
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    const SflowCounterRow& row = rows_[index.row()];
    const StreamFigures& agent = snapshot_.streams[row.stream];
    return QString::fromStdString(column.text(agent, agent.sflow.sources[row.source], timeText_));
}

QVariant SflowCountersModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(kSflowCounterColumns.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kSflowCounterColumns[section].title);
    if (role == Qt::ToolTipRole)
        return QString::fromLatin1(kSflowCounterColumns[section].meaning);
    return {};
}
