// The Templates window's table of sFlow interface counters: one row per
// source that sent generic interface or Ethernet counters, the latest
// values in the columns of kSflowCounterColumns.
#pragma once

#include "exporters/exporteraccounting.h"
#include "exporters/sflowtext.h"
#include "report/datetimetext.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

class SflowCountersModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SflowCountersModel(QObject* parent = nullptr);

    // Shows the counters of `snapshot`'s sFlow agents; rows that were shown
    // stay where they were while the new ones come after them.
    void SetSnapshot(ExporterSnapshot snapshot);

    // Every row as CSV, header first.
    std::string Csv(std::string_view lineEnd) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    ExporterSnapshot snapshot_;
    std::vector<SflowCounterRow> rows_;
    mutable DateTimeText timeText_; // caches texts; used on the window thread only
};
