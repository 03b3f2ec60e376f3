// The records of the selected template as a table model: one row per record,
// oldest first, one column per field in template order (an options
// template's scope fields first, as the template has them). Cell texts come
// from report/fieldvaluetext by the element's data type; the raw bytes are
// the tooltip. New records are appended and the oldest removed in place, so
// a selection stays on its record.
#pragma once

#include "exporters/templatecatalog.h"
#include "netflow/elementregistry.h"
#include "report/announcednames.h"
#include "report/datetimetext.h"

#include <QAbstractTableModel>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Where a shown record came from: its datagram's number and its bytes there.
struct RecordPlace {
    std::uint64_t datagram = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
};

class TemplateRecordsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TemplateRecordsModel(QObject* parent = nullptr);

    // Shows these records; none when `records` is empty (nothing selected).
    void SetRecords(const std::optional<CatalogRecords>& records);
    const std::optional<CatalogRecords>& Records() const { return records_; }
    // Where row `row`'s record came from; none for a row not shown.
    std::optional<RecordPlace> PlaceOf(int row) const;
    // The names the records' exporter announced, shown beside its numbers
    // ("7 (Gi0/0/1)"); nullptr when none.
    void SetNames(const AnnouncedNames* names);

    // The records as CSV, header line first, lines ending in `lineEnd`.
    std::string Csv(std::string_view lineEnd);
    // The cells of `indexes` as text: a line per row, cells joined by tabs,
    // each row from its leftmost to its rightmost chosen column.
    QString CellsText(const QModelIndexList& indexes) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void SetLayout(const netflow::SharedTemplate& layout);
    std::vector<std::span<const std::uint8_t>> ValuesOf(int row) const;

    std::optional<CatalogRecords> records_;
    std::vector<netflow::DataType> types_;
    std::vector<QString> titles_;
    AnnouncedNames names_;
    mutable DateTimeText timeText_; // caches texts; used on the window thread only
};
