// The texts of the exporters table: column headers, cells, the malformed
// detail, the line about this computer, and the table as CSV. Shared by the
// window and its Copy and Save, so both show the same words.
#pragma once

#include "exporters/exporteraccounting.h"
#include "report/datetimetext.h"

#include <string>
#include <string_view>
#include <vector>

enum class ExporterColumn {
    Exporter,
    Version,
    Stream,
    Datagrams,
    Records,
    RecordsPerSecond,
    Missed,
    OutOfOrder,
    Restarts,
    ClockOffset,
    Sampling,
    Malformed,
    LastSeen,
};
inline constexpr int kExporterColumns = 13;

const char* ExporterColumnTitle(ExporterColumn column);

// "v5", "v9", "IPFIX", or "v<n>" for other versions.
std::string VersionText(int version);
// The stream within its exporter: "engine 0/1", "source 5", "domain 7", or
// "unknown" when the datagram was too short to say.
std::string StreamText(const StreamKey& key);
// Appends `field` as one CSV field, quoted when it holds a comma, quote or line end.
void AppendCsvField(std::string& out, const std::string& field);

// One cell's text; `timeText` formats "Last seen" as the log's time column.
std::string ExporterCellText(const StreamFigures& stream, ExporterColumn column,
                             DateTimeText& timeText);

// How many datagrams of each malformed kind, e.g. "2 cut, 1 bad set length";
// empty when none.
std::string MalformedDetail(const StreamFigures& stream);

// "This computer: 3 datagrams dropped by our socket since start; receive
// buffer 8192 KiB". A negative drop count means the system does not say; no
// buffer means no socket has listened yet.
std::string ThisComputerLine(long long droppedDatagrams, int receiveBufferBytes);

// The table as CSV: the header line first, every line ending in `lineEnd`,
// fields with commas or quotes quoted.
std::string ExporterTableCsv(const std::vector<StreamFigures>& streams, DateTimeText& timeText,
                             std::string_view lineEnd = "\r\n");
