// The chart's numbers as a table (the tab beside the chart), for screen
// readers and for reading exact values: the rows of exporters/ratetable.h.
#pragma once

#include "exporters/ratetable.h"

#include <QAbstractTableModel>

#include <vector>

class RateTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void SetRows(std::vector<RateRow> rows);
    const std::vector<RateRow>& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<RateRow> rows_;
};
