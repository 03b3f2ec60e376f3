/*
 * Shows several rate series as one flat table, one row per timeline bucket, series after series.
 * firstRow_ holds running totals whose last entry is the row count; Row maps a table row back to
 * its series and bucket and keeps the last row it built.
 */
#include "main/ratetablemodel.h"

#include <algorithm>
#include <utility>

void RateTableModel::SetSeries(std::shared_ptr<const std::vector<RateSeries>> series) {
    beginResetModel();
    series_ = std::move(series);
    // Example: bucket counts 3 and 5 give firstRow_ {0, 3, 8}; a null series leaves {0} and no
    // rows. The cached row is dropped because its number may now mean another bucket.
    firstRow_.assign(1, 0);
    if (series_)
        for (const RateSeries& s : *series_)
            firstRow_.push_back(firstRow_.back() + s.timeline.Buckets().size());
    cachedRow_ = -1;
    endResetModel();
}

RateRow RateTableModel::Row(int row) const {
    if (row != cachedRow_) {
        const auto at = static_cast<std::size_t>(row);
        // upper_bound finds the first start past the row, and the entry before it is the series:
        // with {0, 3, 8}, row 4 gives series 1, bucket 1.
        const auto next = std::upper_bound(firstRow_.begin(), firstRow_.end(), at);
        const auto s = static_cast<std::size_t>(next - firstRow_.begin()) - 1;
        cached_ = RateRowOf((*series_)[s], at - firstRow_[s]);
        cachedRow_ = row;
    }
    return cached_;
}

int RateTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || firstRow_.empty() ? 0 : static_cast<int>(firstRow_.back());
}

int RateTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kRateColumns);
}

QVariant RateTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto column = static_cast<std::size_t>(index.column());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(Row(index.row())[column]);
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
