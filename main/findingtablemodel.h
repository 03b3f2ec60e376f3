// The Findings table as an item model: one row per exporter stream and
// finding code, the columns of FindingColumn, texts from findings/findingtext.
// Each row's tooltip names the RFC section that says what is right.
#pragma once

#include "findings/findinglog.h"
#include "report/datetimetext.h"

#include <QAbstractTableModel>

#include <string>
#include <string_view>
#include <vector>

class FindingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FindingTableModel(QObject* parent = nullptr);

    // Shows these findings in place of the previous ones; `droppedDatagrams`
    // is this computer's socket drops since start, for the "missed" sentence.
    void SetFindings(std::vector<Finding> findings, long long droppedDatagrams);
    const std::vector<Finding>& Findings() const { return rows_; }
    // The rows as CSV with the header first, lines ending in `lineEnd`.
    std::string Csv(std::string_view lineEnd);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<Finding> rows_;
    long long droppedDatagrams_ = 0;
    mutable DateTimeText timeText_; // caches texts; used on the window thread only
};
