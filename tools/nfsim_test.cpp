/*
 * Tests the nfsim traffic generator at three levels: NfsimGenerator's v5 datagrams checked byte by
 * byte, ParseNfsimOptions reading and refusing command lines, and the built program run through
 * popen against a loopback UDP Receiver socket. The sFlow tests pass generator output through
 * NfsimSflowEncoder, or receive it from the program, and feed each datagram to SflowCollector.
 * SflowCollector wires the decoder, exporter accounting, finding checks and flow-line report
 * together in one object. A fixed send time and fixed seeds keep the generated bytes repeatable,
 * so expected sequence numbers and counts are written out in full.
 */
#include "exporters/exporteraccounting.h"
#include "exporters/exportertable.h"
#include "findings/findingchecks.h"
#include "findings/findingtext.h"
#include "netflow/messagedecoder.h"
#include "netflow/netflow.h"
#include "nfsimgenerator.h"
#include "nfsimoptions.h"
#include "nfsimsflow.h"
#include "report/linesink.h"
#include "report/sflowreport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTimeZone>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Sizes the buffer for the largest datagram, lets Next fill it and trims it to the byte count Next
// returns. The send time is fixed at 1'700'000'000'123'456'789 ns, which the header splits into
// 1'700'000'000 s and 123'456'789 ns.
Bytes NextDatagram(NfsimGenerator& g, int records, std::int64_t elapsedMs) {
    Bytes out(NfsimGenerator::kMaxDatagramBytes);
    out.resize(g.Next(out.data(), records, elapsedMs, 1'700'000'000'123'456'789));
    return out;
}

// Checks one datagram for what a collector relies on; returns its header.
NetFlowV5Header CheckDatagram(const Bytes& d, int records) {
    // A v5 datagram is a 24-byte header plus 48 bytes per record; 30 records make 1464 bytes.
    EXPECT_EQ(d.size(), 24u + 48u * records);
    NetFlowV5Header h = netflow::DecodeHeader(d.data());
    EXPECT_EQ(h.version, 5);
    EXPECT_EQ(h.count, records);
    for (int i = 0; i < records; ++i) {
        // Record i starts at 24 + 48 * i; record 2 starts at offset 120.
        NetFlowV5Record r = netflow::DecodeRecord(d.data() + 24 + 48 * i);
        SCOPED_TRACE("record " + std::to_string(i));
        // Flows ended before the export, at most 30 s earlier, and began
        // no later than they ended.
        EXPECT_LE(r.last, h.sys_uptime);
        // If last exceeded the uptime, this unsigned difference would wrap to a huge value and
        // fail as well.
        EXPECT_LE(h.sys_uptime - r.last, 30'000u);
        EXPECT_LE(r.first, r.last);
        EXPECT_GE(r.dPkts, 1u);
        // Every flow must average at least 40 octets per packet.
        EXPECT_GE(r.dOctets, r.dPkts * 40u);
        // Only TCP (6), UDP (17) and ICMP (1) are accepted; on failure the streamed int shows the
        // protocol that came.
        EXPECT_TRUE(r.prot == 6 || r.prot == 17 || r.prot == 1) << int(r.prot);
        // ICMP carries no ports, so its source port must be zero; TCP and UDP need both ports set.
        if (r.prot == 1)
            EXPECT_EQ(r.srcport, 0);
        else
            EXPECT_TRUE(r.srcport != 0 && r.dstport != 0);
    }
    return h;
}

TEST(NfsimGenerator, DatagramsDecodeWithGrowingUptimeAndFlowSequence) {
    NfsimGenerator g(7);
    std::uint32_t expectedSequence = 0;
    std::set<std::uint32_t> sources;
    for (int records : {30, 1, 17, 30}) {
        SCOPED_TRACE("records " + std::to_string(records));
        const std::int64_t elapsed = 1000 * records;
        NetFlowV5Header h = CheckDatagram(NextDatagram(g, records, elapsed), records);
        // flow_sequence counts the flows sent before this datagram: 0, 30, 31 and 48 for the four
        // sizes, so the generator ends at 78.
        EXPECT_EQ(h.flow_sequence, expectedSequence);
        // The uptime is the boot uptime plus exactly the elapsed milliseconds passed to Next,
        // whether or not elapsed grows between calls.
        EXPECT_EQ(h.sys_uptime, g.BootUptimeMs() + elapsed);
        EXPECT_EQ(h.unix_secs, 1'700'000'000u);
        EXPECT_EQ(h.unix_nsecs, 123'456'789u);
        expectedSequence += records;
    }
    EXPECT_EQ(g.FlowSequence(), expectedSequence);

    // Across many flows both private and public sources occur.
    bool sawPrivate = false, sawPublic = false;
    // 50 full datagrams give 1500 records, enough for the source addresses to include both kinds.
    for (int i = 0; i < 50; ++i) {
        Bytes d = NextDatagram(g, 30, 100'000);
        for (int k = 0; k < 30; ++k) {
            // The source address is the record's first four bytes, in network order.
            const std::uint8_t* a = d.data() + 24 + 48 * k;
            // Private means 10/8, 172.16/12 (second byte 16 to 31, picked out by the 0xF0 mask) or
            // 192.168/16.
            const bool isPrivate =
                a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
            (isPrivate ? sawPrivate : sawPublic) = true;
            // The address is stored without byte swapping; only distinctness matters here.
            sources.insert(netflow::LoadRaw32(a));
        }
    }
    EXPECT_TRUE(sawPrivate);
    EXPECT_TRUE(sawPublic);
    // More than 100 distinct sources among 1500 records shows the addresses are not drawn from a
    // small set.
    EXPECT_GT(sources.size(), 100u);
}

// Equal seeds must give identical bytes and boot uptime; seed 43 must give different bytes.
TEST(NfsimGenerator, SameSeedGivesSameFlowsOtherSeedOthers) {
    NfsimGenerator a(42), b(42), c(43);
    Bytes da = NextDatagram(a, 30, 5), db = NextDatagram(b, 30, 5), dc = NextDatagram(c, 30, 5);
    EXPECT_EQ(da, db);
    EXPECT_NE(da, dc);
    EXPECT_EQ(a.BootUptimeMs(), b.BootUptimeMs());
}

// Puts "nfsim" in front as argv[0], as on a real command line.
std::vector<const char*> Args(std::initializer_list<const char*> list) {
    std::vector<const char*> v{"nfsim"};
    v.insert(v.end(), list);
    return v;
}

TEST(NfsimOptions, ReadsEveryOptionInBothForms) {
    // Mixes long options with a separate value, long options with '=', and short options. The
    // values 2k, 1.5M and 1k check the multipliers, and 1k reads as 1000.
    auto args = Args({"--host",      "10.9.8.7",    "-p",   "9995",      "--count=2k", "-k",
                      "12",          "--rate",      "1.5M", "-s",        "99",         "--batch=8",
                      "-e",          "3",           "--kv", "-q",        "--skip",     "5",
                      "--reorder=3", "--duplicate", "7",    "--restart", "1k"});
    NfsimParse p = ParseNfsimOptions(static_cast<int>(args.size()), args.data());
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.host, "10.9.8.7");
    EXPECT_EQ(p.options.port, 9995);
    EXPECT_EQ(p.options.count, 2000);
    EXPECT_EQ(p.options.records, 12);
    EXPECT_DOUBLE_EQ(p.options.rate, 1.5e6);
    EXPECT_EQ(p.options.seed, 99u);
    EXPECT_EQ(p.options.batch, 8);
    EXPECT_EQ(p.options.engineId, 3);
    EXPECT_TRUE(p.options.keyValues);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_EQ(p.options.skipEvery, 5);
    EXPECT_EQ(p.options.reorderEvery, 3);
    EXPECT_EQ(p.options.duplicateEvery, 7);
    EXPECT_EQ(p.options.restartEvery, 1000);

    // With only the program name, every option keeps its default.
    auto none = Args({});
    NfsimParse d = ParseNfsimOptions(1, none.data());
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.options.host, "127.0.0.1");
    EXPECT_EQ(d.options.port, 2048);
    EXPECT_EQ(d.options.records, 30);
    EXPECT_EQ(d.options.rate, 0);
}

TEST(NfsimOptions, RefusesBadValuesWithAMessageNamingThem) {
    struct Case {
        std::vector<const char*> args;
        // Each case holds only a substring the error must contain, so the rest of the wording is
        // free to change.
        std::string expected; // part of the message
    };
    const Case cases[] = {
        {Args({"-k", "0"}), "1..30"},
        {Args({"-k", "31"}), "1..30"},
        {Args({"--records=2.5"}), "1..30"},
        {Args({"-p", "0"}), "1..65535"},
        {Args({"-p", "65536"}), "1..65535"},
        {Args({"-p", "80x"}), "bad port"},
        {Args({"-r", "-5"}), "bad rate"},
        {Args({"-r", "k"}), "bad rate"},
        {Args({"-n", "-1"}), "bad count"},
        {Args({"-s", "abc"}), "bad seed"},
        {Args({"-b", "0"}), "1..1024"},
        {Args({"-e", "256"}), "0..255"},
        {Args({"-p"}), "needs a value"},
        {Args({"--quiet=yes"}), "takes no value"},
        {Args({"--bogus"}), "unknown option --bogus"},
        {Args({"--reorder", "1"}), "at least 2"},
        {Args({"--skip=-1"}), "bad interval"},
        {Args({"--restart", "x"}), "bad interval"},
    };
    // Every case has at least one argument after the program name, so c.args[1] below exists.
    for (const Case& c : cases) {
        NfsimParse p = ParseNfsimOptions(static_cast<int>(c.args.size()), c.args.data());
        // Prints the first option and the whole error, so a failing case can be told apart from
        // the others.
        EXPECT_NE(p.error.find(c.expected), std::string::npos)
            << c.args[1] << " gave \"" << p.error << "\"";
    }
}

// A socket of this test that the program sends to.
class Receiver {
public:
    // On 127.0.0.1, or on ::1 for `ipv6`; Bound() says whether that worked.
    explicit Receiver(bool ipv6 = false) {
        // Both addresses keep port 0 from value-initialisation, so the kernel picks a free port,
        // which is read back below.
        fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_in6 addr6{};
        addr6.sin6_family = AF_INET6;
        addr6.sin6_addr = in6addr_loopback;
        sockaddr_in addr4{};
        addr4.sin_family = AF_INET;
        addr4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ipv6 ? bind(fd_, reinterpret_cast<sockaddr*>(&addr6), sizeof addr6) == 0
                      : bind(fd_, reinterpret_cast<sockaddr*>(&addr4), sizeof addr4) == 0;
        socklen_t len = sizeof addr6; // the port is at the same place in both families
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr6), &len);
        // Read even if bind failed; in that case Bound() is false and callers skip.
        port_ = ntohs(addr6.sin6_port);
    }
    bool Bound() const { return bound_; }
    ~Receiver() { close(fd_); }

    // Runs nfsim with `arguments` and returns its summary line.
    std::string Run(const std::string& arguments) {
        // The command goes through the shell, so arguments are split on spaces.
        const std::string command =
            std::string(NFSIM_PATH) + " --port " + std::to_string(port_) + " " + arguments;
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr)
            return "(did not run)";
        std::array<char, 512> line{};
        std::string summary;
        // fgets hands over at most 511 characters at a time; appending each piece rebuilds longer
        // lines whole.
        while (std::fgets(line.data(), line.size(), out))
            summary += line.data();
        // pclose waits for the program to end, and 0 means it exited with status 0. Headers and
        // Datagrams read only after this, so every datagram must still be waiting in the socket's
        // receive buffer.
        EXPECT_EQ(pclose(out), 0);
        return summary;
    }

    // The headers of up to `count` datagrams, waiting at most 2 s for each.
    std::vector<NetFlowV5Header> Headers(int count, std::size_t expectedBytes) {
        std::vector<NetFlowV5Header> headers;
        for (int i = 0; i < count; ++i) {
            pollfd p{fd_, POLLIN, 0};
            // Two seconds of silence end the loop early, so the caller gets fewer headers than
            // asked for instead of hanging.
            if (poll(&p, 1, 2000) != 1)
                break;
            std::array<std::uint8_t, 2048> buf{};
            const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            // A datagram of the wrong size is reported, but its header is still decoded so the
            // later checks run.
            EXPECT_EQ(n, static_cast<ssize_t>(expectedBytes));
            headers.push_back(netflow::DecodeHeader(buf.data()));
        }
        return headers;
    }

    // Up to `count` datagrams whole, waiting at most 2 s for each.
    std::vector<Bytes> Datagrams(int count) {
        std::vector<Bytes> datagrams;
        for (int i = 0; i < count; ++i) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1)
                break;
            // 65536 bytes hold any UDP datagram whole, so recv never cuts one short.
            Bytes buf(65536);
            const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            // A receive error ends the loop, like a timeout.
            if (n < 0)
                break;
            buf.resize(static_cast<std::size_t>(n));
            datagrams.push_back(std::move(buf));
        }
        return datagrams;
    }

private:
    int fd_ = -1;
    // The port the kernel assigned at bind time; Run passes it to nfsim with --port.
    int port_ = 0;
    bool bound_ = false;
};

// The program itself, sending at a set rate to a socket of this test.
// v9's header count takes in the template records; the flows are what a
// collector makes lines of.
TEST(NfsimProgram, SaysTheFlowsSentBesideWhatTheHeadersCount) {
    // Each protocol sends 40 datagrams of 3 flows, which is 120 flows. v9 expects 2 more header
    // records: the template records its header counts include.
    for (const auto& [protocol, records] :
         std::vector<std::pair<std::string, int>>{{"v5", 120}, {"v9", 122}, {"ipfix", 120}}) {
        Receiver receiver;
        const std::string summary =
            receiver.Run("--count 40 --records 3 --protocol " + protocol + " --kv");
        // The trailing space stops 120 from matching a longer number such as 1200.
        EXPECT_NE(summary.find("records=" + std::to_string(records) + " "), std::string::npos)
            << protocol << ": " << summary;
        // The leading space and the newline pin flows=120 as the whole last field of the line.
        EXPECT_NE(summary.find(" flows=120\n"), std::string::npos) << protocol << ": " << summary;
    }
}

TEST(NfsimProgram, SendsTheAskedDatagramsToLoopback) {
    Receiver receiver;
    const std::string summary = receiver.Run("--count 40 --records 3 --rate 4000 --seed 5 --kv");
    EXPECT_NE(summary.find("datagrams=40 records=120 "), std::string::npos) << summary;
    const std::vector<NetFlowV5Header> headers = receiver.Headers(40, 24 + 48 * 3);
    ASSERT_EQ(headers.size(), 40u);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(headers[i].count, 3);
        // Each datagram carries 3 flows, so the i-th one's sequence is 3 * i: 0, 3, 6 and so on.
        EXPECT_EQ(headers[i].flow_sequence, 3 * i);
    }
}

TEST(NfsimProgram, SendsToAnIPv6AddressBareOrInBrackets) {
    // Both the bare ::1 and the bracketed [::1] must reach the IPv6 socket.
    for (const char* host : {"::1", "[::1]"}) {
        Receiver receiver(true);
        // Without a usable ::1, the test is skipped rather than failed.
        if (!receiver.Bound())
            GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
        const std::string summary =
            receiver.Run(std::string("--host ") + host + " --count 5 --records 2 --kv");
        EXPECT_NE(summary.find("datagrams=5 records=10 "), std::string::npos) << host << summary;
        EXPECT_EQ(receiver.Headers(5, 24 + 48 * 2).size(), 5u) << host;
    }
}

// Skip, reorder, duplicate and restart, in one batch and across batches of one.
TEST(NfsimProgram, SkipsReordersDuplicatesAndRestartsAsAsked) {
    // Batches of 64 and batches of 1 must give the same order of datagrams.
    for (const char* batch : {"64", "1"}) {
        SCOPED_TRACE(std::string("batch ") + batch);
        Receiver receiver;
        const std::string summary =
            receiver.Run(std::string("--count 10 --records 2 --skip 4 --reorder 3 --duplicate 5 "
                                     "--restart 8 --kv --batch ") +
                         batch);
        // Sent datagrams include the duplicates: 8 kept plus 2 copies make 10 datagrams and 20
        // records.
        EXPECT_NE(summary.find("datagrams=10 records=20 "), std::string::npos) << summary;
        const std::vector<NetFlowV5Header> headers = receiver.Headers(10, 24 + 48 * 2);
        std::vector<std::uint32_t> sequences;
        for (const NetFlowV5Header& h : headers)
            sequences.push_back(h.flow_sequence);
        // Made: 0 2 4 6 8 10 12 14, restart, 0 2. The 4th and 8th are left
        // out, the 3rd, 6th and 9th follow the next one sent, the 5th and 10th
        // come twice.
        EXPECT_EQ(sequences, (std::vector<std::uint32_t>{0, 2, 8, 8, 4, 12, 10, 2, 2, 0}));
        // The size is asserted after the sequence check so a short run still shows what came, and
        // before headers[9] is indexed.
        ASSERT_EQ(headers.size(), 10u);
        // After the restart the uptime starts low again.
        EXPECT_GT(headers[0].sys_uptime, 3'600'000u);
        // headers[0] comes before the restart, while headers[9] is the post-restart datagram held
        // back by the reorder, so its uptime is near kRestartUptimeMs.
        EXPECT_LT(headers[9].sys_uptime, NfsimGenerator::kRestartUptimeMs + 10'000);
    }
}

// The collector's side of an sFlow agent: the decoder, the Exporters
// window's figures, the findings and the flow view's lines.
struct SflowCollector {
    // Keeps every flow line in arrival order and drops log lines.
    struct Lines : LineSink {
        void AddLogLine(std::string_view) override {}
        void AddFlowLine(const ReceivedFlow& flow) override { flows.push_back(flow); }
        std::vector<ReceivedFlow> flows;
    };
    // Switches the decoder to reading sFlow datagrams.
    SflowCollector() { decoder.SetSflow(true); }
    const netflow::DecodedMessage& Take(const Bytes& datagram) {
        const netflow::DecodedMessage& m =
            decoder.Decode(datagram, {"127.0.0.1", 40000}, at += 100);
        accounting.Consume(m);
        checks.Consume(m);
        ReportSflowFlows(m, lines);
        return m;
    }
    // Codes are gathered in a set, so a finding raised many times counts once; an empty set means
    // no findings.
    std::set<std::string> FindingCodes() const {
        std::set<std::string> codes;
        for (const Finding& f : log.Snapshot())
            codes.insert(std::string(InfoOf(f.code).code));
        return codes;
    }
    std::string Cell(ExporterColumn column) const {
        // One exporter sends every datagram, so the snapshot must hold exactly one stream. If it
        // holds none, the empty cell keeps the code from indexing past the end. Times are written
        // in UTC with default settings.
        const ExporterSnapshot snapshot = accounting.Snapshot(at);
        EXPECT_EQ(snapshot.streams.size(), 1u);
        DateTimeText text(DateTimeSettings{}, QTimeZone::utc());
        return snapshot.streams.empty() ? "" : ExporterCellText(snapshot.streams[0], column, text);
    }
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    FindingLog log;
    // Declared after log and accounting so both are built before checks gets references to them;
    // members are constructed in declaration order.
    FindingChecks checks{log, accounting};
    Lines lines;
    // The arrival time, moved forward by 100 in each Take; Cell takes its snapshot at the latest
    // arrival.
    std::int64_t at = 1'700'000'000'000;
};

TEST(NfsimSflow, EachFlowBecomesAFlowSampleTheDecoderReadsBackWithoutFindings) {
    NfsimSflowSettings settings;
    settings.agent = {192, 0, 2, 9};
    settings.subAgent = 4;
    settings.samplingRate = 256;
    settings.countersEvery = 3;
    NfsimGenerator generator(11);
    // A fault set of 0 turns on no faults.
    NfsimSflowEncoder encoder(settings, 0);
    SflowCollector collector;
    // sFlow numbers flow samples per source, and the source is the input ifIndex, so each input
    // keeps its own count here.
    std::map<std::uint32_t, std::uint32_t> flowSequenceOf; // by input ifIndex
    std::size_t lines = 0;
    for (std::uint32_t i = 0; i < 12; ++i) {
        SCOPED_TRACE("datagram " + std::to_string(i));
        // Five v5 flows, at elapsed 1000 * i ms, become one sFlow datagram.
        const Bytes v5 = NextDatagram(generator, 5, 1000 * i);
        Bytes out(NfsimSflowEncoder::kMaxBytes);
        out.resize(encoder.Encode(v5.data(), v5.size(), out.data()));
        const netflow::DecodedMessage& m = collector.Take(out);
        const netflow::SflowDatagram& d = m.sflow;
        ASSERT_TRUE(d.present && d.whole);
        EXPECT_EQ(d.agent, netflow::IpAddress::V4(settings.agent.data()));
        EXPECT_EQ(d.subAgent, 4u);
        // Datagram sequence numbers start at 1, not 0.
        EXPECT_EQ(d.sequence, i + 1);
        EXPECT_EQ(d.uptimeMs, netflow::DecodeHeader(v5.data()).sys_uptime);
        // With countersEvery 3, datagrams 0, 3, 6 and 9 carry a counters sample after the five
        // flow samples.
        const bool counters = i % 3 == 0;
        ASSERT_EQ(d.samples.size(), counters ? 6u : 5u);
        for (int k = 0; k < 5; ++k) {
            const NetFlowV5Record r = netflow::DecodeRecord(v5.data() + 24 + 48 * k);
            const netflow::SflowSample& s = d.samples[k];
            ASSERT_EQ(s.kind, netflow::SflowSampleKind::Flow);
            // The k-th sample from an input is numbered k, starting at 1.
            const std::uint32_t sequence = ++flowSequenceOf[r.input];
            EXPECT_EQ(s.sourceIndex, r.input);
            EXPECT_EQ(s.input, r.input);
            EXPECT_EQ(s.output, r.output);
            EXPECT_EQ(s.sequence, sequence);
            EXPECT_EQ(s.samplingRate, 256u);
            // The pool grows by the sampling rate with each sample: the third sample from an input
            // has a pool of 3 * 256 = 768.
            EXPECT_EQ(s.samplePool, sequence * 256);
            EXPECT_EQ(s.drops, 0u);
            const netflow::SflowPacket& p = s.packet;
            ASSERT_TRUE(p.hasAddresses && p.hasRawHeader);
            EXPECT_EQ(p.source, netflow::IpAddress::V4(v5.data() + 24 + 48 * k));
            EXPECT_EQ(p.destination, netflow::IpAddress::V4(v5.data() + 24 + 48 * k + 4));
            EXPECT_EQ(p.protocol, r.prot);
            // ICMP has no ports to compare.
            if (r.prot != 1) {
                EXPECT_EQ(p.sourcePort, r.srcport);
                EXPECT_EQ(p.destinationPort, r.dstport);
            }
            // The flow's mean packet, with Ethernet's 14 header and 4 FCS bytes.
            EXPECT_EQ(p.frameLength, r.dOctets / r.dPkts + 18);
            // For example, 4000 octets over 10 packets give 400 + 18 = 418 bytes; the raw header
            // taken from that frame is at most that long.
            EXPECT_LE(p.headerLength, p.frameLength);
            // One flow line per sample, of the same packet.
            ASSERT_LT(lines, collector.lines.flows.size());
            // Flow lines come in sample order, so a running index pairs each sample with its line.
            const ReceivedFlow& line = collector.lines.flows[lines++];
            EXPECT_EQ(line.sourcePort, p.sourcePort);
            EXPECT_EQ(line.destinationPort, p.destinationPort);
            // A line's octets are one sampled frame, not the flow's total.
            EXPECT_EQ(line.octets, p.frameLength);
        }
        if (counters) {
            const netflow::SflowSample& c = d.samples[5];
            EXPECT_EQ(c.kind, netflow::SflowSampleKind::Counters);
            // The counters sample holds one generic-interface record whose first 4 body bytes are
            // the ifIndex, big-endian.
            const auto records = d.RecordsOf(c);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].format, netflow::kSflowGenericInterface);
            EXPECT_TRUE(records[0].known && records[0].whole);
            EXPECT_EQ(netflow::LoadBE32(records[0].body.data()), c.sourceIndex); // ifIndex
        }
    }
    // 12 datagrams of 5 flows give 60 lines, with no findings, no losses and the 1 in 256 rate
    // shown.
    EXPECT_EQ(collector.lines.flows.size(), 60u);
    EXPECT_EQ(collector.FindingCodes(), std::set<std::string>{});
    EXPECT_EQ(collector.Cell(ExporterColumn::Version), "sFlow v5");
    EXPECT_EQ(collector.Cell(ExporterColumn::Records), "60");
    EXPECT_EQ(collector.Cell(ExporterColumn::Missed), "0 datagrams");
    EXPECT_EQ(collector.Cell(ExporterColumn::Sampling), "1 in 256");
}

TEST(NfsimSflow, FaultsThatFitSflowGiveTheirFindings) {
    struct Case {
        NfsimExportFault fault;
        std::set<std::string> codes; // a sequence of the wrong unit also shows gaps
    };
    for (const Case& c : {Case{NfsimExportFault::SequenceUnit, {"missed", "sequence-unit"}},
                          Case{NfsimExportFault::SflowSampleCount, {"sflow-sample-count"}}}) {
        SCOPED_TRACE(NfsimExportFaultName(c.fault));
        EXPECT_TRUE(FaultFits(c.fault, NfsimProtocol::Sflow));
        NfsimGenerator generator(2);
        // A fault set is a bit mask: bit n turns on the fault whose enum value is n.
        NfsimSflowEncoder encoder({}, NfsimFaultSet{1} << static_cast<int>(c.fault));
        SflowCollector collector;
        // Enough datagrams for a run of steps in the wrong unit.
        for (int i = 0; i < 2 * FindingChecks::kSequenceUnitRun; ++i) {
            const Bytes v5 = NextDatagram(generator, 4, 1000 * i);
            Bytes out(NfsimSflowEncoder::kMaxBytes);
            out.resize(encoder.Encode(v5.data(), v5.size(), out.data()));
            collector.Take(out);
        }
        EXPECT_EQ(collector.FindingCodes(), c.codes);
    }
    // These faults fit only the other protocols.
    for (NfsimExportFault f : {NfsimExportFault::LengthMismatch, NfsimExportFault::EndBeforeStart,
                               NfsimExportFault::SetLength})
        EXPECT_FALSE(FaultFits(f, NfsimProtocol::Sflow)) << NfsimExportFaultName(f);
    auto args = Args({"--protocol", "sflow", "--fault", "end-before-start"});
    // The parser refuses a fault that the protocol can't carry, with a message containing
    // "cannot".
    EXPECT_NE(ParseNfsimOptions(static_cast<int>(args.size()), args.data()).error.find("cannot"),
              std::string::npos);
}

TEST(NfsimOptions, ReadsTheSflowOptions) {
    // --sampling=2k reads as 2000, and -e 7 comes out as the sFlow sub-agent.
    auto args = Args({"--protocol", "sflow", "--agent", "198.51.100.4", "--sampling=2k",
                      "--counters", "0", "-e", "7"});
    NfsimParse p = ParseNfsimOptions(static_cast<int>(args.size()), args.data());
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.protocol, NfsimProtocol::Sflow);
    EXPECT_EQ(p.options.sflow.agent, (std::array<std::uint8_t, 4>{198, 51, 100, 4}));
    EXPECT_EQ(p.options.sflow.samplingRate, 2000u);
    EXPECT_EQ(p.options.sflow.countersEvery, 0);
    EXPECT_EQ(p.options.sflow.subAgent, 7u);
    // Each bad command has two arguments after the program name, and both are printed on failure.
    for (const auto& [bad, expected] :
         {std::pair{Args({"--agent", "::1"}), "IPv4"},
          {Args({"--agent", "10.0.0"}), "IPv4"},
          {Args({"--sampling", "0"}), "sampling rate"},
          {Args({"--counters", "-1"}), "bad interval"},
          {Args({"--protocol", "sflow5"}), "v5, v9, ipfix or sflow"}}) {
        EXPECT_NE(ParseNfsimOptions(static_cast<int>(bad.size()), bad.data()).error.find(expected),
                  std::string::npos)
            << bad[1] << " " << bad[2];
    }
}

// The program as an sFlow agent: a skipped datagram shows as one missed
// datagram, and the samples it held as missed samples of their sources.
TEST(NfsimProgram, SflowAgentsSkippedDatagramShowsAsMissed) {
    Receiver receiver;
    const std::string summary =
        receiver.Run("--protocol sflow --count 10 --records 3 --skip 4 --counters 2 --kv");
    // Of the 10 datagrams made, the 4th and 8th are skipped, so 8 datagrams and 24 records are
    // sent.
    EXPECT_NE(summary.find("datagrams=8 records=24 "), std::string::npos) << summary;
    SflowCollector collector;
    std::vector<std::uint32_t> sequences;
    // Per source and kind: the lowest and highest sample sequence and how many came.
    struct Seen {
        std::uint32_t low = UINT32_MAX, high = 0, count = 0;
    };
    // Keyed by whether a sample is a flow sample and by its source index, since flow and counter
    // samples of one source are numbered apart.
    std::map<std::pair<bool, std::uint32_t>, Seen> seen;
    for (const Bytes& d : receiver.Datagrams(8)) {
        const netflow::SflowDatagram& s = collector.Take(d).sflow;
        ASSERT_TRUE(s.present);
        sequences.push_back(s.sequence);
        for (const netflow::SflowSample& sample : s.samples) {
            Seen& at = seen[{sample.kind == netflow::SflowSampleKind::Flow, sample.sourceIndex}];
            at.low = std::min(at.low, sample.sequence);
            at.high = std::max(at.high, sample.sequence);
            ++at.count;
        }
    }
    // sFlow sequences number the datagrams made, so the skipped 4 and 8 leave gaps.
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{1, 2, 3, 5, 6, 7, 9, 10}));
    std::uint32_t samplesMissed = 0;
    for (const auto& [source, at] : seen)
        samplesMissed += at.high - at.low + 1 - at.count;
    const std::string missed = collector.Cell(ExporterColumn::Missed);
    // The cell adds the samples part only when some were missed, in the singular for one.
    EXPECT_EQ(missed, "2 datagrams" + (samplesMissed == 0
                                           ? std::string()
                                           : ", " + std::to_string(samplesMissed) +
                                                 (samplesMissed == 1 ? " sample" : " samples")));
    // The gaps raise only the missed finding.
    EXPECT_EQ(collector.FindingCodes(), std::set<std::string>{"missed"});
}

// A restarted agent starts its uptime and sequence numbers again; the
// collector counts a restart, not a loss.
TEST(NfsimProgram, SflowAgentRestartsAsAsked) {
    Receiver receiver;
    // Its summary isn't checked, only what the collector makes of the datagrams.
    receiver.Run("--protocol sflow --count 10 --records 2 --restart 5 --quiet");
    SflowCollector collector;
    std::vector<std::uint32_t> sequences;
    for (const Bytes& d : receiver.Datagrams(10))
        sequences.push_back(collector.Take(d).sflow.sequence);
    // With a restart every 5 datagrams, the sixth datagram starts again at 1.
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
    // The fall back to 1 counts as one restart, not as missed datagrams.
    EXPECT_EQ(collector.Cell(ExporterColumn::Restarts), "1");
    EXPECT_EQ(collector.Cell(ExporterColumn::Missed), "0 datagrams");
}

} // namespace
