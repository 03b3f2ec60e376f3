#include "main/ratetablemodel.h"

#include <utility>

void RateTableModel::SetRows(std::vector<RateRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int RateTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RateTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kRateColumns);
}

QVariant RateTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto column = static_cast<std::size_t>(index.column());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(rows_[static_cast<std::size_t>(index.row())][column]);
    if (role == Qt::TextAlignmentRole && kRateColumnTable[column].numeric)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant RateTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(kRateColumns))
        return {};
    return QString::fromLatin1(kRateColumnTable[section].title);
}
