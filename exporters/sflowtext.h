// The texts of what an sFlow agent sends, as the Templates window's sFlow
// tab shows it: the tree of agents, their source IDs and record formats,
// and the table of each source's latest interface counters. Shared by the
// window and its Copy, so that both show the same words.
#pragma once

#include "exporters/exporteraccounting.h"
#include "report/datetimetext.h"

#include <string>
#include <string_view>
#include <vector>

// "192.0.2.10, sFlow v5, sub-agent 0".
std::string SflowAgentText(const StreamKey& key);

// "flow record" or "counter record".
const char* SflowRecordKindText(bool counters);

// The tree's columns: an agent's, a source's and a format's node each fill
// those that apply to it.
enum class SflowTreeColumn { Name, Kind, Records, FlowSamples, CounterSamples, LastReceived };
inline constexpr int kSflowTreeColumns = 6;
const char* SflowTreeColumnTitle(SflowTreeColumn column);

std::string SflowAgentCell(const StreamFigures& agent, SflowTreeColumn column,
                           DateTimeText& timeText);
std::string SflowSourceCell(const SflowSourceFigures& source, SflowTreeColumn column,
                            DateTimeText& timeText);
std::string SflowFormatCell(const SflowFormatCount& format, SflowTreeColumn column,
                            DateTimeText& timeText);
// The node that stands for the records of formats beyond the ones listed;
// "" when there were none.
std::string SflowOtherFormatsText(const SflowFormats& formats);

// One source's latest counters, a row of the counters table.
struct SflowCounterRow {
    std::size_t stream = 0; // in the snapshot's streams
    std::size_t source = 0; // in that stream's sflow.sources
};

// The sources of every sFlow agent in `snapshot` that sent generic
// interface or Ethernet counters, agent by agent in the order first seen.
std::vector<SflowCounterRow> SflowCounterRows(const ExporterSnapshot& snapshot);

// One column of the counters table.
struct SflowCounterColumnInfo {
    const char* title;   // header text, also the CSV header field
    const char* meaning; // the header's tooltip
    bool numeric;        // figures: right-aligned
    // The cell's text; empty when the source did not send the record the
    // column comes from.
    std::string (*text)(const StreamFigures& agent, const SflowSourceFigures& source,
                        DateTimeText& timeText);
};

extern const std::vector<SflowCounterColumnInfo> kSflowCounterColumns;

// The rows as CSV, header line first, every line ending in `lineEnd`.
std::string SflowCountersCsv(const ExporterSnapshot& snapshot,
                             const std::vector<SflowCounterRow>& rows, DateTimeText& timeText,
                             std::string_view lineEnd = "\r\n");

// "1 Gbit/s", "100 Mbit/s", "1500 bit/s": the largest unit that leaves a
// whole number.
std::string InterfaceSpeedText(std::uint64_t bitsPerSecond);
// "6 ethernetCsmacd": the IANAifType with its name when it is a common one.
std::string InterfaceTypeText(std::uint32_t ifType);
// "full-duplex", "half-duplex", "in", "out", "unknown".
std::string InterfaceDirectionText(std::uint32_t ifDirection);
// "admin up, oper up" from bits 0 and 1 of ifStatus.
std::string InterfaceStatusText(std::uint32_t ifStatus);
