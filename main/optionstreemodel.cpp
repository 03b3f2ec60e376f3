/*
 * Fills a standard item model with a three-level tree built from an options snapshot: stream rows,
 * table rows under each stream, and value rows under each table. Every item is read-only. Stream
 * and table rows fill only their first cell, the other cells holding empty strings, and child rows
 * hang from a row's first item.
 */
#include "main/optionstreemodel.h"

#include "exporters/optionstext.h"
#include "exporters/templatetext.h"

namespace {

QList<QStandardItem*> RowItems(const std::array<std::string, kOptionsColumns>& cells) {
    QList<QStandardItem*> items;
    for (const std::string& cell : cells) {
        auto* item = new QStandardItem(QString::fromStdString(cell));
        item->setEditable(false);
        items.append(item);
    }
    return items;
}

} // namespace

OptionsTreeModel::OptionsTreeModel(QObject* parent)
    : QStandardItemModel(parent), timeText_(DateTimeText::System()) {
    QStringList titles;
    // Header titles come from the column enum, taken in index order.
    for (int c = 0; c < kOptionsColumns; ++c)
        titles.append(QString::fromLatin1(OptionsColumnTitle(static_cast<OptionsColumn>(c))));
    setHorizontalHeaderLabels(titles);
}

void OptionsTreeModel::SetStreams(const OptionsSnapshot& snapshot) {
    removeRows(0, rowCount());
    for (const OptionsStream& stream : snapshot.streams) {
        QList<QStandardItem*> streamRow = RowItems({StreamNodeText(stream.key)});
        for (const OptionsTable& table : stream.tables) {
            QList<QStandardItem*> tableRow = RowItems({OptionsTableTitle(table)});
            for (const OptionsRow& row : table.rows)
                tableRow.front()->appendRow(
                    RowItems(OptionsRowCells(table, row, stream.names, timeText_)));
            streamRow.front()->appendRow(tableRow);
        }
        appendRow(streamRow);
    }
}
