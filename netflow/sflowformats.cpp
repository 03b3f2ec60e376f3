/*
 * Names sFlow v5 record formats and reads the bodies of the two standard counter records. A data
 * format packs the enterprise into its top 20 bits and the format number into its low 12. Names
 * are looked up only for enterprise 0, in the flow table or the counter table as the caller's
 * `counters` flag chooses. SflowFormatText builds on SflowRecordName. The two readers take a
 * record body already cut to its stated length, decode its big-endian words in order, and refuse a
 * body too short to hold them.
 */
#include "netflow/sflowformats.h"

#include "netflow/netflow.h"
#include "netflow/sflowdatagram.h"

#include <algorithm>
#include <iterator>

namespace netflow {

namespace {

// One row of a name table: a format number of enterprise 0 and its name.
struct FormatName {
    std::uint32_t format;
    const char* name;
};

// flow_data of enterprise 0: sFlow Version 5 and its extensions.
constexpr FormatName kFlowNames[] = {
    {1, "raw packet header"},
    {2, "Ethernet frame data"},
    {3, "IPv4 data"},
    {4, "IPv6 data"},
    {1001, "extended switch"},
    {1002, "extended router"},
    {1003, "extended gateway"},
    {1004, "extended user"},
    {1005, "extended URL"},
    {1006, "extended MPLS"},
    {1007, "extended NAT"},
    {1008, "extended MPLS tunnel"},
    {1009, "extended MPLS VC"},
    {1010, "extended MPLS FTN"},
    {1011, "extended MPLS LDP FEC"},
    {1012, "extended VLAN tunnel"},
    {1013, "extended 802.11 payload"},
    {1014, "extended 802.11 rx"},
    {1015, "extended 802.11 tx"},
    {1016, "extended 802.11 aggregation"},
    {1017, "extended OpenFlow v1"},
    {1018, "extended Fibre Channel"},
    {1019, "extended queue length"},
    {2000, "transaction"},
    {2001, "extended NFS storage transaction"},
};

// counter_data of enterprise 0.
constexpr FormatName kCounterNames[] = {
    {1, "generic interface counters"},
    {2, "Ethernet interface counters"},
    {3, "Token Ring counters"},
    {4, "100 BaseVG interface counters"},
    {5, "VLAN counters"},
    {6, "IEEE 802.11 counters"},
    {7, "LAG port statistics"},
    {1001, "processor"},
    {1002, "radio utilization"},
    {2000, "host description"},
    {2001, "host adapters"},
    {2002, "host parent"},
    {2003, "host CPU"},
    {2004, "host memory"},
    {2005, "host disk I/O"},
    {2006, "host network I/O"},
    {2007, "MIB-2 IP group"},
    {2008, "MIB-2 ICMP group"},
    {2009, "MIB-2 TCP group"},
    {2010, "MIB-2 UDP group"},
    {2100, "virtual node"},
    {2101, "virtual CPU"},
    {2102, "virtual memory"},
    {2103, "virtual disk I/O"},
    {2104, "virtual network I/O"},
};

// Searches the table linearly by format number and returns null when no row matches, which
// SflowRecordName turns into an empty name.
template <std::size_t N> const char* Find(const FormatName (&names)[N], std::uint32_t format) {
    const auto* found = std::find_if(std::begin(names), std::end(names),
                                     [format](const FormatName& n) { return n.format == format; });
    return found == std::end(names) ? nullptr : found->name;
}

} // namespace

std::string SflowRecordName(bool counters, std::uint32_t dataFormat) {
    // Any nonzero enterprise has no name, even when its low 12 bits equal a row's: 9:1001 is
    // 37865, and 37865 >> 12 is 9, so it is never reported as processor.
    if (dataFormat >> 12 != 0)
        return {};
    const char* name = counters ? Find(kCounterNames, dataFormat) : Find(kFlowNames, dataFormat);
    return name ? name : "";
}

std::string SflowFormatText(bool counters, std::uint32_t dataFormat) {
    // Puts the enterprise before the colon and the format after: 37865 gives "9:1001" and, since
    // its name is empty, nothing more, while 1 gives "0:1" followed by its table's name.
    std::string text = std::to_string(dataFormat >> 12) + ":" + std::to_string(dataFormat & 0xFFF);
    const std::string name = SflowRecordName(counters, dataFormat);
    if (!name.empty())
        text += " " + name;
    return text;
}

std::optional<SflowInterfaceCounters> ReadInterfaceCounters(std::span<const std::uint8_t> body) {
    // The reads below take 88 bytes (sixteen 32-bit and three 64-bit words), so this check is what
    // keeps them inside `body`.
    if (body.size() < kSflowGenericInterfaceBytes)
        return std::nullopt;
    const std::uint8_t* p = body.data();
    const auto u32 = [&p] {
        const std::uint32_t v = LoadBE32(p);
        p += 4;
        return v;
    };
    // The high word is read in its own statement because in a single expression the two u32()
    // calls on either side of | would be unsequenced and could swap the halves.
    const auto u64 = [&u32] {
        const std::uint64_t high = u32();
        return high << 32 | u32();
    };
    SflowInterfaceCounters c;
    c.ifIndex = u32();
    c.ifType = u32();
    c.ifSpeed = u64();
    c.ifDirection = u32();
    c.ifStatus = u32();
    c.inOctets = u64();
    c.inUnicastPackets = u32();
    c.inMulticastPackets = u32();
    c.inBroadcastPackets = u32();
    c.inDiscards = u32();
    c.inErrors = u32();
    c.inUnknownProtocols = u32();
    c.outOctets = u64();
    c.outUnicastPackets = u32();
    c.outMulticastPackets = u32();
    c.outBroadcastPackets = u32();
    c.outDiscards = u32();
    c.outErrors = u32();
    c.promiscuousMode = u32();
    return c;
}

std::optional<SflowEthernetCounters> ReadEthernetCounters(std::span<const std::uint8_t> body) {
    // Thirteen 32-bit words (52 bytes) are placed by position, in dot3StatsEntry order.
    if (body.size() < kSflowEthernetInterfaceBytes)
        return std::nullopt;
    std::uint32_t v[13];
    for (std::size_t i = 0; i < 13; ++i)
        v[i] = LoadBE32(body.data() + 4 * i);
    return SflowEthernetCounters{v[0], v[1], v[2], v[3],  v[4],  v[5], v[6],
                                 v[7], v[8], v[9], v[10], v[11], v[12]};
}

} // namespace netflow
