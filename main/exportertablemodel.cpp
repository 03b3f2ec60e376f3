#include "main/exportertablemodel.h"

#include "exporters/exportertable.h"

namespace {

const char* ColumnMeaning(ExporterColumn column) {
    switch (column) {
    case ExporterColumn::Exporter:
        return "Sender's address and port";
    case ExporterColumn::Version:
        return "NetFlow version of the stream";
    case ExporterColumn::Stream:
        return "The stream within the exporter: v5 engine type/ID, v9 source ID, IPFIX "
               "observation domain";
    case ExporterColumn::Datagrams:
        return "Datagrams received";
    case ExporterColumn::Records:
        return "Flow records received";
    case ExporterColumn::RecordsPerSecond:
        return "Records per second over the last 10 seconds";
    case ExporterColumn::Missed:
        return "What the sequence numbers say never arrived";
    case ExporterColumn::OutOfOrder:
        return "Datagrams that arrived behind the expected sequence number";
    case ExporterColumn::Restarts:
        return "Exporter restarts: sequence far back or uptime over 60 s lower";
    case ExporterColumn::ClockOffset:
        return "Arrival time minus the exporter's clock, latest; resolution in brackets";
    case ExporterColumn::Sampling:
        return "Sampling the exporter announces";
    case ExporterColumn::Malformed:
        return "Malformed datagrams; the cell's tooltip names the kinds";
    case ExporterColumn::LastSeen:
        return "Arrival time of the latest datagram";
    }
    return "";
}

bool IsNumeric(ExporterColumn column) {
    switch (column) {
    case ExporterColumn::Datagrams:
    case ExporterColumn::Records:
    case ExporterColumn::RecordsPerSecond:
    case ExporterColumn::Missed:
    case ExporterColumn::OutOfOrder:
    case ExporterColumn::Restarts:
    case ExporterColumn::ClockOffset:
    case ExporterColumn::Malformed:
        return true;
    default:
        return false;
    }
}

} // namespace

ExporterTableModel::ExporterTableModel(QObject* parent)
    : QAbstractTableModel(parent), timeText_(DateTimeText::System()) {}

void ExporterTableModel::SetStreams(std::vector<StreamFigures> streams) {
    const int before = static_cast<int>(rows_.size());
    const int after = static_cast<int>(streams.size());
    if (after < before) { // a new start
        beginResetModel();
        rows_ = std::move(streams);
        endResetModel();
        return;
    }
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        rows_ = std::move(streams);
        endInsertRows();
    } else {
        rows_ = std::move(streams);
    }
    if (before > 0)
        emit dataChanged(index(0, 0), index(before - 1, kExporterColumns - 1),
                         {Qt::DisplayRole, Qt::ToolTipRole});
}

std::string ExporterTableModel::Csv(std::string_view lineEnd) {
    return ExporterTableCsv(rows_, timeText_, lineEnd);
}

int ExporterTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ExporterTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kExporterColumns;
}

QVariant ExporterTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const StreamFigures& stream = rows_[static_cast<std::size_t>(index.row())];
    const auto column = static_cast<ExporterColumn>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(ExporterCellText(stream, column, timeText_));
    case Qt::ToolTipRole:
        if (column == ExporterColumn::Malformed)
            return QString::fromStdString(MalformedDetail(stream));
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (IsNumeric(column) ? Qt::AlignRight : Qt::AlignLeft));
    default:
        return {};
    }
}

QVariant ExporterTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kExporterColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    const auto column = static_cast<ExporterColumn>(section);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(ExporterColumnTitle(column));
    if (role == Qt::ToolTipRole)
        return QString::fromLatin1(ColumnMeaning(column));
    return {};
}
