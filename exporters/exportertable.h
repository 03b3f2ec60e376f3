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
    AgentDrops,
    OutOfOrder,
    Restarts,
    ClockOffset,
    Sampling,
    Malformed,
    LastSeen,
};
inline constexpr int kExporterColumns = 14;

// One column of the exporters table: everything the window's model, its
// column widths and the CSV know about it, so they cannot drift apart.
struct ExporterColumnInfo {
    ExporterColumn column;
    const char* title;   // header text, also the CSV header field
    const char* meaning; // the header's tooltip
    // A cell text at least as wide as any the column is expected to show,
    // so a count growing while the user watches is not cut off.
    const char* widest;
    bool numeric; // figures: right-aligned
    // The cell's text; `timeText` formats instants as the log's time column.
    std::string (*text)(const StreamFigures&, DateTimeText& timeText);
    // The value the column sorts by; nullptr: by the cell's text.
    double (*sortValue)(const StreamFigures&);
    // The cell's tooltip; nullptr: none.
    std::string (*detail)(const StreamFigures&);
};

// The sender as the Exporter column shows it: address and port.
std::string ExporterText(const StreamKey& key);
// "v5", "v9", "IPFIX", or "v<n>" for other versions.
std::string VersionText(int version);
// The stream within its exporter: "engine 0/1", "source 5", "domain 7",
// "sub-agent 0", or "unknown" when the datagram was too short to say.
std::string StreamText(const StreamKey& key);
// sflow_data_source: "ifIndex 3", "VLAN 10", "entity 7", or "type 9 index 1".
std::string SflowSourceText(const SflowSourceFigures& source);
// An sFlow agent's sources, one line each: "ifIndex 3: 1 in 256, 120 flow
// samples, 4 counter samples, 2 missed, 10 dropped by the agent".
std::string SflowSourcesDetail(const StreamFigures& stream);

// Every column, in display order: kExporterColumnTable[int(column)].
extern const ExporterColumnInfo kExporterColumnTable[kExporterColumns];

inline const ExporterColumnInfo& ExporterColumnOf(ExporterColumn column) {
    return kExporterColumnTable[static_cast<int>(column)];
}

inline const char* ExporterColumnTitle(ExporterColumn column) {
    return ExporterColumnOf(column).title;
}

inline std::string ExporterCellText(const StreamFigures& stream, ExporterColumn column,
                                    DateTimeText& timeText) {
    return ExporterColumnOf(column).text(stream, timeText);
}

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
