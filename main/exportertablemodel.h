// The exporters table as an item model: one row per exporter stream, the
// columns of kExporterColumnTable (exporters/exportertable.h). Rows only
// grow while listening, so a refresh keeps the selection and scroll position.
#pragma once

#include "exporters/exporteraccounting.h"
#include "report/datetimetext.h"

#include <QAbstractTableModel>

#include <vector>

class ExporterTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A cell's value to sort by: the figure itself in the columns of
    // figures (a double), else the cell's text.
    static constexpr int kSortRole = Qt::UserRole;

    explicit ExporterTableModel(QObject* parent = nullptr);

    // Shows these figures in place of the previous ones.
    void SetStreams(std::vector<StreamFigures> streams);
    const std::vector<StreamFigures>& Streams() const { return rows_; }
    // The rows as CSV with the header first, lines ending in `lineEnd`.
    std::string Csv(std::string_view lineEnd);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<StreamFigures> rows_;
    mutable DateTimeText timeText_; // caches texts; used on the window thread only
};
