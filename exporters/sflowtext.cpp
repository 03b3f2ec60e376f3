/*
 * Turns the figures gathered from sFlow agents into the texts of two views: a tree of agents,
 * their sources and their record formats, and a table with one row per source that sent interface
 * counters. Each tree level has its own cell function, which switches on SflowTreeColumn and
 * leaves empty the columns that do not apply to it. The table is driven by kSflowCounterColumns.
 * SflowCounterRows picks the rows as indices into a snapshot, and each column's function turns one
 * agent and one source into a cell. SflowCountersCsv walks the same rows and columns, so the CSV
 * keeps the table's order and texts.
 */
#include "exporters/sflowtext.h"

#include "exporters/csvfield.h"
#include "exporters/exportertable.h"

#include <optional>

std::string SflowAgentText(const StreamKey& key) {
    // The version is written as fixed text rather than read from the key, so every agent reads as
    // sFlow v5.
    return ExporterText(key) + ", sFlow v5, " + StreamText(key);
}

const char* SflowRecordKindText(bool counters) {
    return counters ? "counter record" : "flow record";
}

const char* SflowTreeColumnTitle(SflowTreeColumn column) {
    switch (column) {
    case SflowTreeColumn::Name:
        return "Agent, source or format";
    case SflowTreeColumn::Kind:
        return "Kind";
    case SflowTreeColumn::Records:
        return "Records";
    case SflowTreeColumn::FlowSamples:
        return "Flow samples";
    case SflowTreeColumn::CounterSamples:
        return "Counter samples";
    case SflowTreeColumn::LastReceived:
        return "Last received";
    }
    // Reached only for a value outside the six enumerators, such as one cast from an int; the
    // title is then empty.
    return "";
}

namespace {

// A source's record count is the records of every listed format plus otherRecords, the records of
// formats that did not fit the list. Listed formats with 5 and 7 records and 2 others give 14.
std::uint64_t RecordsOf(const SflowSourceFigures& source) {
    std::uint64_t records = source.formats.otherRecords;
    for (const SflowFormatCount& f : source.formats)
        records += f.records;
    return records;
}

} // namespace

std::string SflowAgentCell(const StreamFigures& agent, SflowTreeColumn column,
                           DateTimeText& timeText) {
    // The totals are summed over all of the agent's sources before the switch, whatever the
    // column; an agent with no sources shows 0 in each of them.
    std::uint64_t records = 0, flows = 0, counters = 0;
    for (const SflowSourceFigures& source : agent.sflow.sources) {
        records += RecordsOf(source);
        flows += source.flowSamples;
        counters += source.counterSamples;
    }
    switch (column) {
    case SflowTreeColumn::Name:
        return SflowAgentText(agent.key);
    case SflowTreeColumn::Kind: {
        const std::size_t n = agent.sflow.sources.size();
        // The singular is picked only for exactly one source: 1 gives "agent, 1 source", while 0
        // and 3 give "agent, 0 sources" and "agent, 3 sources".
        return "agent, " + std::to_string(n) + (n == 1 ? " source" : " sources");
    }
    case SflowTreeColumn::Records:
        return std::to_string(records);
    case SflowTreeColumn::FlowSamples:
        return std::to_string(flows);
    case SflowTreeColumn::CounterSamples:
        return std::to_string(counters);
    case SflowTreeColumn::LastReceived:
        // A lastSeenMs of 0 leaves the cell empty rather than being formatted as a time.
        return agent.lastSeenMs ? timeText.Format(agent.lastSeenMs) : std::string();
    }
    // Reached only for a column value outside the enumerators.
    return {};
}

std::string SflowSourceCell(const SflowSourceFigures& source, SflowTreeColumn column,
                            DateTimeText& timeText) {
    switch (column) {
    case SflowTreeColumn::Name:
        return SflowSourceText(source);
    case SflowTreeColumn::Kind:
        return "source";
    case SflowTreeColumn::Records:
        // Uses the same sum as the agent's Records cell, so an agent's figure is the total of its
        // sources' figures.
        return std::to_string(RecordsOf(source));
    case SflowTreeColumn::FlowSamples:
        return std::to_string(source.flowSamples);
    case SflowTreeColumn::CounterSamples:
        return std::to_string(source.counterSamples);
    case SflowTreeColumn::LastReceived:
        return source.lastSeenMs ? timeText.Format(source.lastSeenMs) : std::string();
    }
    return {};
}

std::string SflowFormatCell(const SflowFormatCount& format, SflowTreeColumn column,
                            DateTimeText& timeText) {
    // A format node fills only its name, kind, records and time; the two sample columns fall to
    // the default and stay empty.
    switch (column) {
    case SflowTreeColumn::Name:
        return netflow::SflowFormatText(format.counters, format.format);
    case SflowTreeColumn::Kind:
        return SflowRecordKindText(format.counters);
    case SflowTreeColumn::Records:
        return std::to_string(format.records);
    case SflowTreeColumn::LastReceived:
        return timeText.Format(format.lastSeenMs);
    default:
        return {};
    }
}

std::string SflowOtherFormatsText(const SflowFormats& formats) {
    // With 3 such records the text is "3 records of formats beyond the first ", then
    // SflowFormats::kMax, then ", not listed".
    if (formats.otherRecords == 0)
        return {};
    return std::to_string(formats.otherRecords) + " records of formats beyond the first " +
           std::to_string(SflowFormats::kMax) + ", not listed";
}

std::vector<SflowCounterRow> SflowCounterRows(const ExporterSnapshot& snapshot) {
    std::vector<SflowCounterRow> rows;
    // Rows hold indices, not references, so they mean something only against the snapshot they
    // were made from: s is the stream's index and i the source's index within it. Streams whose
    // key is not sFlow are skipped. A source is kept if it sent either record, so a row may carry
    // only one of the two.
    for (std::size_t s = 0; s < snapshot.streams.size(); ++s) {
        const StreamFigures& stream = snapshot.streams[s];
        if (!stream.key.sflow)
            continue;
        for (std::size_t i = 0; i < stream.sflow.sources.size(); ++i) {
            const SflowSourceFigures& source = stream.sflow.sources[i];
            if (source.interface || source.ethernet)
                rows.push_back({s, i});
        }
    }
    return rows;
}

std::string InterfaceSpeedText(std::uint64_t bitsPerSecond) {
    struct Unit {
        std::uint64_t size;
        const char* name;
    };
    // Tries the units from largest to smallest and takes the first that divides the speed exactly.
    // 2,500,000,000 is not a whole number of Tbit/s or Gbit/s but is 2500 Mbit/s, so it gives
    // "2500 Mbit/s". 1500 divides by no unit and gives "1500 bit/s", and 0 gives "0 bit/s".
    for (const Unit unit : {Unit{1'000'000'000'000, " Tbit/s"}, Unit{1'000'000'000, " Gbit/s"},
                            Unit{1'000'000, " Mbit/s"}, Unit{1'000, " kbit/s"}})
        if (bitsPerSecond >= unit.size && bitsPerSecond % unit.size == 0)
            return std::to_string(bitsPerSecond / unit.size) + unit.name;
    return std::to_string(bitsPerSecond) + " bit/s";
}

std::string InterfaceTypeText(std::uint32_t ifType) {
    // IANAifType-MIB: the types agents report most.
    const char* name = nullptr;
    switch (ifType) {
    case 1:
        name = "other";
        break;
    case 6:
        name = "ethernetCsmacd";
        break;
    case 24:
        name = "softwareLoopback";
        break;
    case 53:
        name = "propVirtual";
        break;
    case 71:
        name = "ieee80211";
        break;
    case 131:
        name = "tunnel";
        break;
    case 135:
        name = "l2vlan";
        break;
    case 136:
        name = "l3ipvlan";
        break;
    case 161:
        name = "ieee8023adLag";
        break;
    case 209:
        name = "bridge";
        break;
    default:
        break;
    }
    // The number always comes first; a type outside the switch, such as 7, is shown as its number
    // alone.
    return std::to_string(ifType) + (name ? std::string(" ") + name : std::string());
}

std::string InterfaceDirectionText(std::uint32_t ifDirection) {
    switch (ifDirection) {
    case 0:
        return "unknown";
    case 1:
        return "full-duplex";
    case 2:
        return "half-duplex";
    case 3:
        return "in";
    case 4:
        return "out";
    default:
        // Values past 4 are shown as their bare number.
        return std::to_string(ifDirection);
    }
}

std::string InterfaceStatusText(std::uint32_t ifStatus) {
    // Bit 0 gives the admin state and bit 1 the oper state, and other bits are ignored. 3 gives
    // "admin up, oper up", 1 gives "admin up, oper down" and 0 gives both down.
    return std::string("admin ") + ((ifStatus & 1) ? "up" : "down") + ", oper " +
           ((ifStatus & 2) ? "up" : "down");
}

namespace {

using Generic = netflow::SflowInterfaceCounters;
using Ethernet = netflow::SflowEthernetCounters;

// A column of the generic interface counters record: its field as text.
template <auto Member>
std::string GenericNumber(const StreamFigures&, const SflowSourceFigures& s, DateTimeText&) {
    // Member is a pointer to a field of the generic counters record, bound at compile time. This
    // makes one function per column fit the plain function pointer that SflowCounterColumnInfo
    // holds. The cell is empty when the source sent no such record.
    return s.interface ? std::to_string((*s.interface).*Member) : std::string();
}

// Works like GenericNumber but reads the Ethernet counters record, and is empty when the source
// sent none.
template <auto Member>
std::string EthernetNumber(const StreamFigures&, const SflowSourceFigures& s, DateTimeText&) {
    return s.ethernet ? std::to_string((*s.ethernet).*Member) : std::string();
}

// Passes the raw field through the text function given as the second template argument, for fields
// that read better as words than as numbers.
template <auto Member, std::string (*Text)(std::uint32_t)>
std::string GenericText(const StreamFigures&, const SflowSourceFigures& s, DateTimeText&) {
    return s.interface ? Text((*s.interface).*Member) : std::string();
}

// Every column function takes the agent, the source and the time text, even when it uses only one,
// so that all of them fit the same pointer type.
std::string AgentCell(const StreamFigures& agent, const SflowSourceFigures&, DateTimeText&) {
    return SflowAgentText(agent.key);
}
std::string SourceCell(const StreamFigures&, const SflowSourceFigures& s, DateTimeText&) {
    return SflowSourceText(s);
}
std::string SpeedCell(const StreamFigures&, const SflowSourceFigures& s, DateTimeText&) {
    // Shown in the largest whole unit rather than as a raw count.
    return s.interface ? InterfaceSpeedText(s.interface->ifSpeed) : std::string();
}
std::string PromiscuousCell(const StreamFigures&, const SflowSourceFigures& s, DateTimeText&) {
    // Only the value 1 reads "yes"; any other value reads "no".
    return s.interface ? (s.interface->promiscuousMode == 1 ? "yes" : "no") : std::string();
}
std::string LastReceivedCell(const StreamFigures&, const SflowSourceFigures& s,
                             DateTimeText& timeText) {
    // Uses countersMs, the time of the latest counter sample, rather than the lastSeenMs that the
    // tree shows.
    return timeText.Format(s.countersMs);
}

} // namespace

// Both the table and the CSV walk this vector, so an entry added here appears in both, at the same
// position.
const std::vector<SflowCounterColumnInfo> kSflowCounterColumns = {
    {"Agent", "The sFlow agent: its address, sub-agent ID", false, AgentCell},
    {"Source", "The source ID the counter samples came from", false, SourceCell},
    {"ifIndex", "The interface's ifIndex in its counters", true, GenericNumber<&Generic::ifIndex>},
    {"ifType", "IANAifType", false, GenericText<&Generic::ifType, InterfaceTypeText>},
    {"ifSpeed", "The interface's speed in bits per second", true, SpeedCell},
    {"Direction", "ifDirection: full-duplex, half-duplex, in or out", false,
     GenericText<&Generic::ifDirection, InterfaceDirectionText>},
    {"Status", "ifAdminStatus and ifOperStatus", false,
     GenericText<&Generic::ifStatus, InterfaceStatusText>},
    {"In octets", "ifInOctets", true, GenericNumber<&Generic::inOctets>},
    {"In unicast", "ifInUcastPkts", true, GenericNumber<&Generic::inUnicastPackets>},
    {"In multicast", "ifInMulticastPkts", true, GenericNumber<&Generic::inMulticastPackets>},
    {"In broadcast", "ifInBroadcastPkts", true, GenericNumber<&Generic::inBroadcastPackets>},
    {"In discards", "ifInDiscards", true, GenericNumber<&Generic::inDiscards>},
    {"In errors", "ifInErrors", true, GenericNumber<&Generic::inErrors>},
    {"In unknown protocols", "ifInUnknownProtos", true,
     GenericNumber<&Generic::inUnknownProtocols>},
    {"Out octets", "ifOutOctets", true, GenericNumber<&Generic::outOctets>},
    {"Out unicast", "ifOutUcastPkts", true, GenericNumber<&Generic::outUnicastPackets>},
    {"Out multicast", "ifOutMulticastPkts", true, GenericNumber<&Generic::outMulticastPackets>},
    {"Out broadcast", "ifOutBroadcastPkts", true, GenericNumber<&Generic::outBroadcastPackets>},
    {"Out discards", "ifOutDiscards", true, GenericNumber<&Generic::outDiscards>},
    {"Out errors", "ifOutErrors", true, GenericNumber<&Generic::outErrors>},
    {"Promiscuous", "ifPromiscuousMode", false, PromiscuousCell},
    {"Alignment errors", "Ethernet: dot3StatsAlignmentErrors", true,
     EthernetNumber<&Ethernet::alignmentErrors>},
    {"FCS errors", "Ethernet: dot3StatsFCSErrors", true, EthernetNumber<&Ethernet::fcsErrors>},
    {"Single collisions", "Ethernet: dot3StatsSingleCollisionFrames", true,
     EthernetNumber<&Ethernet::singleCollisionFrames>},
    {"Multiple collisions", "Ethernet: dot3StatsMultipleCollisionFrames", true,
     EthernetNumber<&Ethernet::multipleCollisionFrames>},
    {"SQE test errors", "Ethernet: dot3StatsSQETestErrors", true,
     EthernetNumber<&Ethernet::sqeTestErrors>},
    {"Deferred", "Ethernet: dot3StatsDeferredTransmissions", true,
     EthernetNumber<&Ethernet::deferredTransmissions>},
    {"Late collisions", "Ethernet: dot3StatsLateCollisions", true,
     EthernetNumber<&Ethernet::lateCollisions>},
    {"Excessive collisions", "Ethernet: dot3StatsExcessiveCollisions", true,
     EthernetNumber<&Ethernet::excessiveCollisions>},
    {"MAC transmit errors", "Ethernet: dot3StatsInternalMacTransmitErrors", true,
     EthernetNumber<&Ethernet::internalMacTransmitErrors>},
    {"Carrier sense errors", "Ethernet: dot3StatsCarrierSenseErrors", true,
     EthernetNumber<&Ethernet::carrierSenseErrors>},
    {"Frames too long", "Ethernet: dot3StatsFrameTooLongs", true,
     EthernetNumber<&Ethernet::frameTooLongs>},
    {"MAC receive errors", "Ethernet: dot3StatsInternalMacReceiveErrors", true,
     EthernetNumber<&Ethernet::internalMacReceiveErrors>},
    {"Symbol errors", "Ethernet: dot3StatsSymbolErrors", true,
     EthernetNumber<&Ethernet::symbolErrors>},
    {"Last received", "Arrival of the latest counter sample with these counters", false,
     LastReceivedCell},
};

std::string SflowCountersCsv(const ExporterSnapshot& snapshot,
                             const std::vector<SflowCounterRow>& rows, DateTimeText& timeText,
                             std::string_view lineEnd) {
    std::string csv;
    // The header line comes first: each title goes through AppendCsvField, with a comma before
    // every field except the first.
    for (std::size_t c = 0; c < kSflowCounterColumns.size(); ++c) {
        if (c > 0)
            csv += ',';
        AppendCsvField(csv, kSflowCounterColumns[c].title);
    }
    csv += lineEnd;
    for (const SflowCounterRow& row : rows) {
        // at() throws std::out_of_range for an index past the snapshot's streams or sources, so
        // rows taken from another snapshot fail instead of reading past the end.
        const StreamFigures& agent = snapshot.streams.at(row.stream);
        const SflowSourceFigures& source = agent.sflow.sources.at(row.source);
        for (std::size_t c = 0; c < kSflowCounterColumns.size(); ++c) {
            if (c > 0)
                csv += ',';
            AppendCsvField(csv, kSflowCounterColumns[c].text(agent, source, timeText));
        }
        // lineEnd follows every line, the last included, so an empty rows list still gives the
        // header line with its ending.
        csv += lineEnd;
    }
    return csv;
}
