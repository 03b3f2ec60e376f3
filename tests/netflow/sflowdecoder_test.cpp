/*
 * Tests the sFlow path of MessageDecoder by building datagrams with the support builders, decoding
 * each from one fixed sender and flattening the result into a one-line summary. The summary is
 * compared with the expected text. Decode makes a new decoder with sFlow switched on for every
 * call, so no case sees streams or state left by another. Summary reads the samples, the faults
 * and the skip counters of the DecodedMessage, in that order. The tests cover every sample and
 * record kind, each fault beside a clean twin, every truncation of one datagram, the off switch,
 * and the keying of streams by agent and sub-agent.
 */
#include "netflow/messagedecoder.h"
#include "support/sflowbuilder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

using netflow::DecodedMessage;
using netflow::MessageDecoder;

namespace {

// The UDP peer every datagram is said to come from; with sFlow on, the stream key takes the agent
// address from the datagram instead, as the last two tests check.
const netflow::ExporterId kSender{"198.51.100.7", 50000};

// The address family comes from the ipv6 flag. The buffer is sized for the longer IPv6 form and
// zero-filled, so a failed inet_ntop leaves an empty string rather than garbage.
std::string Text(const netflow::IpAddress& a) {
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(a.ipv6 ? AF_INET6 : AF_INET, a.bytes.data(), buffer, sizeof buffer);
    return buffer;
}

// Each of the four sFlow fault kinds becomes a short tag with the fault's byte offset, e.g. a
// record cut at 68 reads "record-cut@68". Any other kind reads "other" with no offset, so an
// unexpected fault still shows in the summary and fails the comparison.
std::string FaultText(const netflow::Fault& f) {
    using Kind = netflow::Fault::Kind;
    switch (f.kind) {
    case Kind::ShorterThanHeader:
        return "short@" + std::to_string(f.offset);
    case Kind::SflowSampleCut:
        return "sample-cut@" + std::to_string(f.offset);
    case Kind::SflowRecordCut:
        return "record-cut@" + std::to_string(f.offset);
    case Kind::SflowCountMismatch:
        return "count@" + std::to_string(f.offset);
    default:
        return "other";
    }
}

// Each sample as "flow src:port>dst:port len" or "counters n", then the
// faults and what was skipped.
std::string Summary(const DecodedMessage& m) {
    std::string out;
    // Samples are joined by " | " in decode order, so the expected strings also pin down the
    // sample order.
    for (const netflow::SflowSample& s : m.sflow.samples) {
        if (!out.empty())
            out += " | ";
        if (s.kind == netflow::SflowSampleKind::Flow) {
            const netflow::SflowPacket& p = s.packet;
            out += "flow ";
            // Without addresses only the frame length follows, as in the ARP case's "flow 60"; a
            // sample whose record was cut short reads "flow 0".
            if (p.hasAddresses)
                out += Text(p.source) + ":" + std::to_string(p.sourcePort) + ">" +
                       Text(p.destination) + ":" + std::to_string(p.destinationPort) + " ";
            out += std::to_string(p.frameLength);
        } else if (s.kind == netflow::SflowSampleKind::Counters) {
            out += "counters " + std::to_string(s.recordCount);
        } else {
            out += "unknown";
        }
    }
    // Faults come after all samples, each as " !tag", so a fault never hides which samples were
    // still decoded.
    for (const netflow::Fault& f : m.faults)
        out += " !" + FaultText(f);
    // Skip counts appear only when either is nonzero, as samples/records, e.g. " skipped 1/1".
    if (m.sflow.skippedSamples || m.sflow.skippedRecords)
        out += " skipped " + std::to_string(m.sflow.skippedSamples) + "/" +
               std::to_string(m.sflow.skippedRecords);
    return out;
}

// A new decoder per call keeps each case apart; the arrival time is 0 throughout.
std::string Decode(const WireBytes& datagram) {
    MessageDecoder decoder;
    decoder.SetSflow(true);
    return Summary(decoder.Decode(datagram, kSender, 0));
}

// A count of -1 is handed to the plan as is; the clean cases built with it decode without a count
// fault, so only an explicit count can differ from the samples held.
WireBytes Datagram(std::vector<WireBytes> samples, long count = -1) {
    SflowDatagramPlan plan;
    plan.samples = std::move(samples);
    plan.sampleCount = count;
    return plan.Build();
}

// recordCount and length work like Datagram's count: left at -1 they give a sample that decodes
// cleanly, and an explicit value overrides the written field.
WireBytes FlowSample(std::vector<WireBytes> records, long recordCount = -1, long length = -1) {
    SflowSamplePlan s;
    s.records = std::move(records);
    s.recordCount = recordCount;
    s.length = length;
    return s.Build();
}

// Shared packets: UDP (protocol 17) from port 5353 to 53 over IPv4, and TCP (protocol 6) from port
// 443 to 40000 over IPv6.
const WireBytes kUdp4 = Ipv4Packet("10.0.0.1", "10.0.0.2", 17, 5353, 53);
const WireBytes kTcp6 = Ipv6Packet("2001:db8::1", "2001:db8::2", 6, 443, 40000);

struct Case {
    const char* name;
    WireBytes datagram;
    std::string expected;
};

// Offsets: the IPv4 header is 28 bytes; the first sample's format word is
// at 28, a compact flow sample's first record at 28 + 8 + 32 = 68.
TEST(SflowDecoder, ReadsEverySampleAndRecordKind) {
    SflowSamplePlan expandedFlow;
    expandedFlow.expanded = true;
    expandedFlow.records = {SflowSampledIp("192.0.2.1", "192.0.2.2", 700, 6, 80, 8080),
                            SflowExtendedSwitch(), SflowExtendedRouter("192.0.2.254"),
                            SflowExtendedGateway("2001:db8::fe")};
    SflowSamplePlan counters;
    counters.counters = true;
    counters.records = {SflowInterfaceCounters(3, 1000, 2000), SflowEthernetCounters()};
    // A copy of the plain counter sample with the expanded form set, so both forms carry the same
    // two records and each summarises as "counters 2".
    SflowSamplePlan expandedCounters = counters;
    expandedCounters.expanded = true;
    // Only the agent address differs from the default plan, which exercises the IPv6 form of the
    // datagram header. The raw header record carries a bare IPv6 packet, as the extension-header
    // case does with the same protocol value 12.
    SflowDatagramPlan v6Agent;
    v6Agent.agent = "2001:db8::10";
    v6Agent.samples = {FlowSample({SflowRawHeader(12, 1500, kTcp6)})};
    // The second byte of each extension header is its length in 8-byte units beyond the first 8.
    // Here 0 gives the 8-byte hop-by-hop header and 1 the 16-byte routing header, so the decoder
    // must step over 24 bytes to reach the UDP ports 1 and 2.
    const WireBytes hopByHop = {0, 0, 1, 4, 0, 0, 0, 0};
    const WireBytes routing = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

    // The cases cover Ethernet, two stacked 802.1Q tags, bare IPv4 and IPv6 headers, protocols
    // without ports, and a later fragment, whose ports read as 0 because the sixth Ipv4Packet
    // argument marks it as not the first. The last case skips an enterprise record inside a flow
    // sample and a whole enterprise sample by their lengths, giving "skipped 1/1"; the skipped
    // sample still shows as "unknown".
    const Case cases[] = {
        {"Ethernet IPv4 UDP",
         Datagram({FlowSample({SflowRawHeader(1, 1000, EthernetFrame(0x0800, kUdp4))})}),
         "flow 10.0.0.1:5353>10.0.0.2:53 1000"},
        {"802.1Q twice",
         Datagram({FlowSample({SflowRawHeader(1, 90, EthernetFrame(0x0800, kUdp4, 2))})}),
         "flow 10.0.0.1:5353>10.0.0.2:53 90"},
        {"Ethernet IPv6 TCP",
         Datagram({FlowSample({SflowRawHeader(1, 1514, EthernetFrame(0x86DD, kTcp6))})}),
         "flow 2001:db8::1:443>2001:db8::2:40000 1514"},
        {"IPv6 extension headers",
         Datagram({FlowSample({SflowRawHeader(12, 200,
                                              Ipv6Packet("2001:db8::1", "2001:db8::2", 17, 1, 2,
                                                         {{0, hopByHop}, {43, routing}}))})}),
         "flow 2001:db8::1:1>2001:db8::2:2 200"},
        {"ICMP has no ports",
         Datagram(
             {FlowSample({SflowRawHeader(11, 84, Ipv4Packet("10.0.0.1", "10.0.0.2", 1, 8, 0))})}),
         "flow 10.0.0.1:0>10.0.0.2:0 84"},
        {"later fragment has no ports",
         Datagram({FlowSample(
             {SflowRawHeader(11, 84, Ipv4Packet("10.0.0.1", "10.0.0.2", 17, 5, 6, 0x0010))})}),
         "flow 10.0.0.1:0>10.0.0.2:0 84"},
        {"ARP frame: no addresses",
         Datagram({FlowSample({SflowRawHeader(1, 60, EthernetFrame(0x0806, WireBytes(28, 0)))})}),
         "flow 60"},
        {"expanded flow sample, sampled IPv4 and extended records",
         Datagram({expandedFlow.Build()}), "flow 192.0.2.1:80>192.0.2.2:8080 700"},
        {"sampled IPv6",
         Datagram({FlowSample({SflowSampledIp("2001:db8::5", "2001:db8::6", 60, 17, 7, 9)})}),
         "flow 2001:db8::5:7>2001:db8::6:9 60"},
        {"counter samples", Datagram({counters.Build(), expandedCounters.Build()}),
         "counters 2 | counters 2"},
        {"IPv6 agent", v6Agent.Build(), "flow 2001:db8::1:443>2001:db8::2:40000 1500"},
        {"enterprise record and sample skipped by length",
         Datagram({FlowSample({SflowItem(netflow::SflowFormat(9, 1), WireBytes(12, 7)),
                               SflowRawHeader(1, 1000, EthernetFrame(0x0800, kUdp4))}),
                   SflowItem(netflow::SflowFormat(4413, 5), WireBytes(20, 1))}),
         "flow 10.0.0.1:5353>10.0.0.2:53 1000 | unknown skipped 1/1"},
    };
    // The case name is streamed into the failure message, since the expected strings alone do not
    // say which case broke.
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.datagram), c.expected) << c.name;
}

// Every fault beside its clean twin: the twin decodes without a fault.
TEST(SflowDecoder, FaultsBesideTheirCleanTwins) {
    // One Ethernet IPv4 UDP record shared by most twins, so the clean and the faulty datagrams
    // differ only in the field under test.
    const WireBytes record = SflowRawHeader(1, 1000, EthernetFrame(0x0800, kUdp4));
    // The sample's length field counts the bytes after its format and length words, hence the 8
    // subtracted. Adding 4 to it below claims bytes past the datagram's end, and the fault is
    // reported at the sample's offset, 28.
    const long sampleLength = static_cast<long>(FlowSample({record}).size()) - 8;
    // Likewise the record's length field excludes its own 8-byte format and length prefix.
    const long recordLength = static_cast<long>(record.size()) - 8;
    WireBytes recordTooLong = record;
    // Byte 7 is the low byte of the big-endian record length word. Only that byte is written, so
    // this adds 4 only while recordLength stays below 252. The sample length is then held at its
    // clean value below, so the record overruns its sample by 4 bytes and is cut at 68.
    recordTooLong[7] = static_cast<std::uint8_t>(recordLength + 4);
    // An extended switch record given only 12 bytes, fewer than the decoder reads for that format,
    // so it is cut at the first record's offset, 68.
    WireBytes shortSwitch = SflowItem(1001, WireBytes(12, 0));

    struct Twin {
        const char* name;
        WireBytes clean;
        WireBytes faulty;
        std::string expected;
    };
    // The count faults sit at 24, the datagram's sample-count field just before the first sample
    // at 28, and at 28 for a sample whose record count disagrees. The last twin is a compact flow
    // sample of 20 bytes, fewer than the 32 fixed bytes before its first record, so it is cut at
    // 28.
    const Twin twins[] = {
        {"sample length past the datagram", Datagram({FlowSample({record})}),
         Datagram({FlowSample({record}, -1, sampleLength + 4)}),
         "flow 10.0.0.1:5353>10.0.0.2:53 1000 !sample-cut@28"},
        {"record length past its sample", Datagram({FlowSample({record})}),
         Datagram({FlowSample({recordTooLong}, -1, sampleLength)}),
         "flow 10.0.0.1:5353>10.0.0.2:53 1000 !record-cut@68"},
        {"record shorter than its format", Datagram({FlowSample({SflowExtendedSwitch()})}),
         Datagram({FlowSample({shortSwitch})}), "flow 0 !record-cut@68"},
        {"header length past its record",
         Datagram({FlowSample({SflowRawHeader(1, 1000, EthernetFrame(0x0800, kUdp4))})}),
         Datagram({FlowSample({SflowRawHeader(1, 1000, EthernetFrame(0x0800, kUdp4), 400)})}),
         "flow 0 !record-cut@68"},
        {"sample count above the samples held", Datagram({FlowSample({record})}, 1),
         Datagram({FlowSample({record})}, 2), "flow 10.0.0.1:5353>10.0.0.2:53 1000 !count@24"},
        {"sample count below the samples held", Datagram({FlowSample({record})}, 1),
         Datagram({FlowSample({record}), FlowSample({record})}, 1),
         "flow 10.0.0.1:5353>10.0.0.2:53 1000 !count@24"},
        {"record count above the records held", Datagram({FlowSample({record}, 1)}),
         Datagram({FlowSample({record}, 2)}), "flow 10.0.0.1:5353>10.0.0.2:53 1000 !count@28"},
        {"sample shorter than its fields", Datagram({FlowSample({})}),
         Datagram({SflowItem(1, WireBytes(20, 0))}), "flow 0 !sample-cut@28"},
    };
    // A clean twin must show no "!" at all, which proves the faulty twin's fault comes from the
    // one changed field and not from the surrounding layout.
    for (const Twin& t : twins) {
        const std::string clean = Decode(t.clean);
        EXPECT_EQ(clean.find('!'), std::string::npos) << t.name << ": " << clean;
        EXPECT_EQ(Decode(t.faulty), t.expected) << t.name;
    }
}

// Truncates one datagram holding a flow, a counter and a gateway sample at every length from 8
// bytes up. Every cut must still be recognised as sFlow and report at least one fault, while the
// whole datagram reports none.
TEST(SflowDecoder, EveryCutOfADatagramStaysInside) {
    SflowSamplePlan counters;
    counters.counters = true;
    counters.records = {SflowInterfaceCounters(3, 1, 2)};
    const WireBytes whole =
        Datagram({SflowUdpSample(1, "10.0.0.1", "10.0.0.2", 1, 2), counters.Build(),
                  FlowSample({SflowExtendedGateway("192.0.2.1")})});
    MessageDecoder decoder;
    decoder.SetSflow(true);
    // Starting at 8 keeps the version word and the address-type word, the bytes the decoder needs
    // to recognise sFlow at all.
    for (std::size_t n = 8; n < whole.size(); ++n) {
        // A copy of exactly n bytes: the sanitizers catch a read past it.
        const WireBytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
        // One decoder serves every cut, so the loop also checks that a faulty decode leaves
        // nothing behind that spoils the next one.
        const DecodedMessage& m = decoder.Decode(cut, kSender, 0);
        EXPECT_TRUE(m.sflow.present);
        EXPECT_FALSE(m.faults.empty()) << n;
    }
    EXPECT_TRUE(decoder.Decode(whole, kSender, 0).faults.empty());
}

// With sFlow off the datagram is taken by its first two bytes, which are 0 because the sFlow
// version is a 32-bit word, and its stream key falls back to the sender's address. Switched on,
// the key uses the agent address from the datagram.
TEST(SflowDecoder, OffLeavesTheDatagramAVersionZeroOne) {
    const WireBytes datagram = Datagram({SflowUdpSample(1, "10.0.0.1", "10.0.0.2", 1, 2)});
    MessageDecoder decoder;
    const DecodedMessage& off = decoder.Decode(datagram, kSender, 0);
    EXPECT_FALSE(off.sflow.present);
    EXPECT_FALSE(off.header.sflow);
    EXPECT_EQ(off.header.version, 0);
    EXPECT_EQ(off.streamKey.address, kSender.addressBytes);

    decoder.SetSflow(true);
    const DecodedMessage& on = decoder.Decode(datagram, kSender, 0);
    EXPECT_TRUE(on.header.sflow);
    EXPECT_EQ(on.header.version, 0);
    EXPECT_EQ(Text(on.streamKey.address), "192.0.2.10");

    // Version 5 with another address type is no sFlow datagram.
    WireBytes notSflow = datagram;
    // Byte 7 is the low byte of the agent address-type word; the value 3 is refused, so the
    // datagram is not taken as sFlow even with sFlow on.
    notSflow[7] = 3;
    EXPECT_FALSE(decoder.Decode(notSflow, kSender, 0).sflow.present);
}

// Streams follow the agent address and the sub-agent, not the UDP sender. The three plans differ
// from one another in exactly one of those, so exactly 3 streams exist, the sender change adding
// none.
TEST(SflowDecoder, OneStreamPerAgentAndSubAgent) {
    MessageDecoder decoder;
    decoder.SetSflow(true);
    SflowDatagramPlan a;
    SflowDatagramPlan b = a;
    b.subAgent = 1;
    SflowDatagramPlan c = a;
    c.agent = "192.0.2.11";
    const netflow::StreamId first = decoder.Decode(a.Build(), kSender, 0).stream;
    // Another sender port or address: the same agent.
    EXPECT_EQ(decoder.Decode(a.Build(), netflow::ExporterId{"198.51.100.8", 1}, 0).stream, first);
    EXPECT_NE(decoder.Decode(b.Build(), kSender, 0).stream, first);
    EXPECT_NE(decoder.Decode(c.Build(), kSender, 0).stream, first);
    EXPECT_EQ(decoder.Streams().Count(), 3u);
}

} // namespace
