// The chart's numbers as a table (the tab beside the chart), for screen
// readers and for reading exact values: the rows of exporters/ratetable.h,
// each made when the view asks for it, so an hour of eight streams costs the
// redraw nothing.
#pragma once

#include "exporters/ratetable.h"

#include <QAbstractTableModel>

#include <cstddef>
#include <memory>
#include <vector>

class RateTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void SetSeries(std::shared_ptr<const std::vector<RateSeries>> series);
    // The row as the CSV has it.
    RateRow Row(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::shared_ptr<const std::vector<RateSeries>> series_;
    std::vector<std::size_t> firstRow_; // of each series; then the row count
    // The row asked last, as the view asks for its cells one at a time.
    mutable int cachedRow_ = -1;
    mutable RateRow cached_;
};
