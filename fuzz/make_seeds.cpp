// Writes the fuzz targets' seed corpora: real-looking NetFlow v5, v9 and
// IPFIX datagrams (made by the tests' datagram builder), runs of them with
// faults, settings files and settings values. Run again after changing it:
//   CXX=clang++ cmake -S fuzz -B build-fuzz && cmake --build build-fuzz --target make_seeds
//   build-fuzz/make_seeds fuzz/corpus
#include "tests/support/datagrambuilder.h"
#include "tests/support/sflowbuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Seeds = std::vector<std::pair<std::string, WireBytes>>;

// Makes the text's bytes with no terminating zero, for the settings seeds.
WireBytes Bytes(std::string_view text) {
    return WireBytes(text.begin(), text.end());
}

// Concatenates the parts in order, for set contents built from several fields.
WireBytes Joined(std::initializer_list<WireBytes> parts) {
    WireBytes out;
    for (const WireBytes& part : parts)
        Append(out, part);
    return out;
}

V5Flow Flow(std::uint8_t srcLast, std::uint16_t srcPort, std::uint32_t octets, std::uint32_t first,
            std::uint32_t last) {
    return V5Flow{{192, 168, 1, srcLast}, srcPort, {10, 0, 0, 1}, 80, octets, first, last};
}

// The fixed 123,456,789 ns gives the datagram report fuzzer's arrival time a fraction of 123 ms. A
// count other than -1 is a header count that may differ from the flows held.
V5 V5With(std::uint32_t uptime, std::vector<V5Flow> flows, int count = -1) {
    V5 v;
    v.uptimeMs = uptime;
    v.unixNsecs = 123'456'789;
    v.flows = std::move(flows);
    v.count = count;
    return v;
}

Seeds Datagrams() {
    const std::uint32_t uptime = 3'600'000;
    std::vector<V5Flow> thirty;
    // Thirty flows is the most a v5 datagram may hold under the accounting fuzzer's check. Each
    // flow starts 60 s and ends 1 s before the header uptime.
    for (int i = 0; i < 30; ++i)
        thirty.push_back(Flow(static_cast<std::uint8_t>(10 + i),
                              static_cast<std::uint16_t>(1025 + i), 1500u * (i + 1),
                              uptime - 60'000, uptime - 1'000));
    V5 sequenced = V5With(uptime, thirty);
    sequenced.sequence = 100;
    // Two flows inside a 90-second uptime, the second 10 ms after the first, each with equal first
    // and last.
    V5 dns = V5With(90'000, {{{10, 1, 2, 3}, 53000, {8, 8, 4, 4}, 53, 74, 80'000, 80'000},
                             {{8, 8, 4, 4}, 53, {10, 1, 2, 3}, 53000, 90, 80'010, 80'010}});
    // The header claims 5 while two records are present.
    V5 countClaimsMore = V5With(uptime, {thirty[0], thirty[1]}, 5);
    countClaimsMore.records = 2;
    // Counts of 100 and 99 sit on either side of the flow view fuzzer's limit, since only a count
    // below 100 yields lines.
    V5 count100 = V5With(uptime, thirty, 100);
    V5 count99 = V5With(uptime, thirty, 99);
    // This keeps the 24-byte header plus 30 bytes, so the 48-byte record is cut: (54 - 24) / 48 is
    // 0 full records and 0 expected lines.
    WireBytes partial = V5With(uptime, {thirty[0]}).Build();
    partial.resize(24 + 30);
    // 23 bytes is one short of the 24-byte header.
    WireBytes short23 = V5With(uptime, {}, 1).Build();
    short23.resize(23);
    V5 over8192 = V5With(uptime, {thirty[0], thirty[1]});
    WireBytes oversize = over8192.Build();
    // Grown with zeros to 8,193 bytes, one past the 8,192 the report views accept.
    oversize.resize(8193);
    // A v9 header claiming three records, followed by 60 filler bytes from an arithmetic pattern.
    WireBytes v9Header = ExportBuilder::V9(uptime, 1'700'000'000, 0).Sequence(7).Count(3).Build();
    for (int i = 0; i < 60; ++i)
        v9Header.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    return {
        {"v5-one-flow", V5With(uptime, {thirty[0]}).Build()},
        {"v5-thirty-flows", sequenced.Build()},
        {"v5-udp-dns", dns.Build()},
        // Uptime wrapped after the flow ended, and a flow whose end wrapped.
        {"v5-wrapped-uptime",
         V5With(5'000, {Flow(5, 40000, 0xFFFFFFFF, 4'294'960'000u, 4'294'966'000u)}).Build()},
        {"v5-wrapped-end", V5With(5'000, {Flow(5, 40000, 1, 4'294'960'000u, 3'000)}).Build()},
        {"v5-count-claims-more", countClaimsMore.Build()},
        {"v5-count-100", count100.Build()},
        {"v5-count-99", count99.Build()},
        {"v5-partial-record", partial},
        {"v5-over-8192-bytes", oversize},
        {"v9-header", v9Header},
        {"short-23", short23},
        {"one-byte", {5}},
        {"empty", {}},
    };
}

// Templates are {element, length} lists. The record builders below fill the fields in list order
// with the same widths: 4, 4, 2, 2, 4, 4, 4 here. A change to a list needs the same change to its
// records.
const std::vector<Field> kV4Uptimes = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {1, 4}, {22, 4}, {21, 4}};
const std::vector<Field> kV6Millis = {{27, 16}, {28, 16}, {7, 2},  {11, 2},
                                      {1, 8},   {152, 8}, {153, 8}};
// A length of 0xFFFF is the IPFIX mark of a variable-length field, and its records fill it with
// Variable().
const std::vector<Field> kV4Variable = {{8, 4},  {12, 4},  {82, 0xFFFF}, {1, 4, 9},
                                        {85, 4}, {158, 4}, {159, 4}};

// Record i has addresses ending in i, source port 1024 + i and destination port 443. Its fifth
// field is 100·i, and it starts 60 s and ends 1 s before the given uptime.
WireBytes V4Uptimes(int i, std::uint32_t uptime = 3'600'000) {
    const auto n = static_cast<std::uint8_t>(i);
    return Record({WireBytes{10, 0, 0, n}, WireBytes{10, 0, 1, n}, Be(1024 + i, 2), Be(443, 2),
                   Be(100 * i, 4), Be(uptime - 60'000, 4), Be(uptime - 1'000, 4)});
}

std::vector<WireBytes> V4UptimeRecords(int count, std::uint32_t uptime = 3'600'000) {
    std::vector<WireBytes> records;
    for (int i = 0; i < count; ++i)
        records.push_back(V4Uptimes(i, uptime));
    return records;
}

ExportBuilder V9() {
    return ExportBuilder::V9(3'600'000, 1'700'000'000, 1);
}
ExportBuilder Ipfix() {
    return ExportBuilder::Ipfix(1'700'000'000, 1);
}

Seeds TemplatedDatagrams() {
    std::vector<WireBytes> v6;
    for (int i = 0; i < 5; ++i) {
        WireBytes src = Address("2001:db8::");
        src.back() = static_cast<std::uint8_t>(i);
        // The starts are in milliseconds and end 500 ms later, so they lie about 999.5 s before
        // the 1,700,000,000 s export. The octets, 2^33, need more than 32 bits.
        const std::uint64_t start = 1'699'999'000'000 + i;
        v6.push_back(Record({src, Address("fe80::ffff:a00:1"), Be(53, 2), Be(5353, 2),
                             Be(1ULL << 33, 8), Be(start, 8), Be(start + 500, 8)}));
    }
    std::vector<WireBytes> variable;
    for (int i = 0; i < 4; ++i) {
        const auto n = static_cast<std::uint8_t>(i);
        // Names of 0, 1 and 2 bytes, then one of 300 bytes, too long for a one-byte IPFIX length.
        const WireBytes name = i < 3 ? WireBytes(i, 'x') : WireBytes(300, 'y');
        variable.push_back(
            Record({WireBytes{192, 0, 2, n}, WireBytes{198, 51, 100, n}, Variable(name), Be(7, 4),
                    Be(1000 + i, 4), Be(5'000'000, 4), Be(1'000'000, 4)}));
    }
    WireBytes cutSet = Ipfix().Template(256, kV4Uptimes).Build();
    // The data set header claims 200 bytes, but only one 24-byte record follows, so the set runs
    // past the datagram's end.
    Append(cutSet, Joined({Be(256, 2), Be(200, 2), V4Uptimes(1)}));
    // The last record's name claims 40 bytes where 3 are left, in a set whose
    // length is right.
    const WireBytes cutName =
        Record({WireBytes{192, 0, 2, 9}, WireBytes{198, 51, 100, 9}, Be(40, 1), WireBytes(3, 'z')});
    // v9-data-only sends records of template 256 with no template in the datagram.
    // ipfix-withdrawal withdraws 256 before its data, then withdraws 2.
    return {
        {"v9-template-and-data",
         V9().Template(256, kV4Uptimes).Data(256, V4UptimeRecords(10)).Build()},
        {"v9-data-only", V9().Data(256, V4UptimeRecords(3), 2).Build()},
        {"v9-options", V9().OptionsTemplate(300, {{1, 4}}, {{34, 4}, {160, 8}})
                           .Data(300, {Record({Be(0, 4), Be(1, 4), Be(1'699'000'000'000, 8)})})
                           .Build()},
        {"ipfix-v6-millis", Ipfix().Template(257, kV6Millis).Data(257, v6).Build()},
        {"ipfix-variable-enterprise",
         Ipfix().Template(258, kV4Variable).Data(258, variable).Build()},
        {"ipfix-options-init-and-uptimes",
         Ipfix()
             .OptionsTemplate(301, {{149, 4}}, {{160, 8}})
             .Data(301, {Record({Be(1, 4), Be(1'699'999'000'000, 8)})})
             .Template(256, kV4Uptimes)
             .Data(256, V4UptimeRecords(4, 1'000'000))
             .Build()},
        {"ipfix-withdrawal", Ipfix()
                                 .Template(256, kV4Uptimes)
                                 .Withdraw(256)
                                 .Data(256, {V4Uptimes(1)})
                                 .Withdraw(2)
                                 .Build()},
        {"ipfix-cut-set", cutSet},
        {"ipfix-cut-variable-record",
         Ipfix()
             .Template(258, {{8, 4}, {12, 4}, {82, 0xFFFF}})
             .Data(258, {Record({WireBytes{192, 0, 2, 1}, WireBytes{198, 51, 100, 1},
                                 Variable({'a', 'b'})}),
                         cutName})
             .Build()},
    };
}

// Runs of datagrams for the exporter accounting: each as a 2-byte length, a
// byte that picks the sender's port, then the datagram.
WireBytes Run(std::initializer_list<std::pair<int, WireBytes>> datagrams) {
    WireBytes out;
    for (const auto& [port, d] : datagrams) {
        Append(out, Be(d.size(), 2));
        // The readers take the port byte mod 4 or by its low two bits, so 0 to 3 pick the ports
        // 2055 to 2058.
        out.push_back(static_cast<std::uint8_t>(port));
        Append(out, d);
    }
    return out;
}

WireBytes V5Run(std::uint32_t sequence, int count, std::uint32_t uptime = 1'000'000,
                std::uint8_t engine = 0, int present = -1) {
    // present fills the builder's records field, which countClaimsMore above also sets below the
    // count.
    V5 v;
    v.sequence = sequence;
    v.count = count;
    v.uptimeMs = uptime;
    v.engineId = engine;
    v.records = present;
    return v.Build();
}

Seeds ExporterRuns() {
    const std::vector<Field> fixed = {{8, 4}, {12, 4}};
    // The variable set below decodes as four records, (empty, 1), ("abc", 6), (empty, 1) and
    // ("xy", 6). The last name uses the 0xFF long length form, 0xFF 0 2.
    const std::vector<Field> variable = {{7, 0xFFFF}, {4, 1}};
    const auto v9 = [](std::uint32_t sequence) {
        return ExportBuilder::V9(1000, 1'700'000'000, 1).Sequence(sequence);
    };
    const auto ipfix = [](std::uint32_t sequence, std::uint32_t domain = 7) {
        return ExportBuilder::Ipfix(1'700'000'000, domain).Sequence(sequence);
    };
    // On port 0 each datagram says 30 flows, so after sequence 0 the next is 30. Then 60 skips
    // ahead, 30 comes late, and 0 arrives with an uptime of 1,000 ms. Port 2's count of 31 passes
    // the 30-flow limit, and port 3 gets only three bytes.
    return {
        {"v5-gap-reorder-restart", Run({{0, V5Run(0, 30)},
                                        {0, V5Run(60, 30)},
                                        {0, V5Run(30, 30)},
                                        {0, V5Run(0, 30, 1000)},
                                        {1, V5Run(5, 2, 1'000'000, 3, 1)},
                                        {2, V5Run(0, 31)},
                                        {3, {0, 5, 0}}})},
        {"v5-restart-after-long-uptime", Run({{0, V5Run(0, 30, 2'200'000'000u)},
                                              {0, V5Run(30, 30, 2'200'001'000u)},
                                              {0, V5Run(60, 30, 5'000)}})},
        {"v9-templates", Run({{0, v9(1).Template(256, fixed).Count(2).Build()},
                              {0, v9(3).Set(300, WireBytes(8)).Count(1).Build()},
                              {1, v9(0).Set(256, {}, 200).Build()}})},
        {"ipfix-templates",
         Run({{0, ipfix(0)
                      .Template(256, fixed)
                      .Template(257, variable)
                      .Set(256, WireBytes(24))
                      .Set(257, {0, 1, 3, 'a', 'b', 'c', 6, 0, 1, 0xFF, 0, 2, 'x', 'y', 6})
                      .Build()},
              {0, ipfix(10).Set(256, WireBytes(8)).Build()},
              {1, ipfix(0).OptionsTemplate(300, {{149, 4}}, {}).Build()}})},
        // Options records with sampling: v9 SAMPLING_INTERVAL and _ALGORITHM
        // after a system scope; IPFIX packet selection and a probability after
        // a name.
        {"sampling-options",
         Run({{0, v9(1)
                      .OptionsTemplate(260, {{1, 4}}, {{34, 4}, {35, 1}})
                      .Set(260, Joined({Be(0, 4), Be(100, 4), Be(2, 1), WireBytes(3)}), -1, 1)
                      .Build()},
              {1, ipfix(0)
                      .OptionsTemplate(301, {{302, 4}},
                                       {{304, 2}, {305, 4}, {306, 4}, {335, 0xFFFF}, {311, 8}})
                      .Set(301, Joined({Be(1, 4), Be(1, 2), Be(1, 4), Be(99, 4),
                                        Variable({'s', '1'}), Be(0x3F50624DD2F1A9FCull, 8)}))
                      .Build()}})},
    };
}

Seeds SettingsFiles() {
    // The hex values 0x800 and $10 use prefixes the settings value reader accepts.
    return {
        {"plain", Bytes("[local]\nport=2048\nbindip=0\n")},
        {"windows", Bytes("; written by the program\r\n[local]\r\nport=5000\r\nbindip=2\r\n")},
        {"other-sections",
         Bytes("[window]\ntop=10\n\n[local]\nbindip=1\nport=0x800\n[more]\nport=9\n")},
        {"duplicates", Bytes("[local]\nport=1\nPORT=2\n[LOCAL]\nport=3\nbindip=$10\n")},
        {"spaces-quotes",
         Bytes("\xef\xbb\xbf  [ local ]  \n  port = \"  -$10\"  \nbindip=  +7 ; note\n")},
        {"cr-only", Bytes("[local]\rport=4000\rbindip=-1\r")},
        {"bad-values", Bytes("[local]\nport=2048abc\nbindip=4294967295\nport=1\n")},
        {"no-section", Bytes("port=5\nbindip=6\n")},
        {"empty", {}},
    };
}

Seeds IniValues() {
    // Each value sits at an edge of the inivalue fuzzer's reference: 2147483648 and 4294967295 are
    // rejected as decimal, 0xFFFFFFFF reads as -1, " -2147483648" is the lowest accepted, and 0x
    // has no digits.
    const char* const values[] = {"2048",       "0x800",      "$800",       "$000000800",
                                  "x800",       "+2048",      "-$10",       " -2147483648",
                                  "2147483647", "2147483648", "4294967295", "0xFFFFFFFF",
                                  "abc",        "2048abc",    "0x",         ""};
    Seeds seeds;
    for (std::size_t i = 0; i < std::size(values); ++i) {
        char name[16];
        // Zero-padded numbers keep the files listed in the array's order.
        std::snprintf(name, sizeof name, "value-%02zu", i);
        seeds.emplace_back(name, Bytes(values[i]));
    }
    return seeds;
}

// sFlow v5: every sample and record kind, and runs of one agent.
Seeds SflowDatagrams() {
    SflowSamplePlan expanded;
    expanded.expanded = true;
    expanded.records = {SflowSampledIp("192.0.2.1", "192.0.2.2", 700, 6, 80, 8080),
                        SflowExtendedSwitch(), SflowExtendedRouter("192.0.2.254"),
                        SflowExtendedGateway("2001:db8::fe")};
    SflowSamplePlan counters;
    counters.counters = true;
    counters.records = {SflowInterfaceCounters(3, 1000, 2000), SflowEthernetCounters()};
    SflowSamplePlan v6;
    v6.records = {SflowRawHeader(1, 1514,
                                 EthernetFrame(0x86DD,
                                               Ipv6Packet("2001:db8::1", "2001:db8::2", 6, 443,
                                                          40000, {{0, {0, 0, 1, 4, 0, 0, 0, 0}}}),
                                               1))};
    SflowDatagramPlan mixed;
    mixed.samples = {SflowUdpSample(1, "10.0.0.1", "10.0.0.2", 5353, 53), expanded.Build(),
                     counters.Build(), v6.Build(), SflowItem(4413u << 12 | 5, WireBytes(12, 1))};
    SflowDatagramPlan agent6 = mixed;
    agent6.agent = "2001:db8::10";
    SflowDatagramPlan countMore = mixed;
    // The header claims 9 samples where five follow.
    countMore.sampleCount = 9;
    WireBytes cut = mixed.Build();
    // Cut 30 bytes short, so the datagram ends before what it claims.
    cut.resize(cut.size() - 30);
    return {{"sflow-mixed", mixed.Build()},
            {"sflow-ipv6-agent", agent6.Build()},
            {"sflow-count-above", countMore.Build()},
            {"sflow-cut", cut}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS-FOLDER\n");
        // The exit codes are 2 for wrong usage, 1 when a seed cannot be written, and 0 otherwise.
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path corpus = argv[1];
    // Each name is a fuzz target's corpus folder. The findings target reads port bytes 0 to 3 as
    // no extra delay, so these runs arrive 37 ms apart there.
    const std::pair<const char*, Seeds> targets[] = {
        {"datagramreport", Datagrams()},
        {"templatedreport", TemplatedDatagrams()},
        {"sflowdecoder", SflowDatagrams()},
        {"exporteraccounting", ExporterRuns()},
        {"templatecatalog", ExporterRuns()}, // read the same way
        // The exporter checks read the same runs of datagrams.
        {"findings", ExporterRuns()},
        {"settingsfile", SettingsFiles()},
        {"inivalue", IniValues()},
    };
    for (const auto& [target, seeds] : targets) {
        const fs::path folder = corpus / target;
        // Removing the folder first drops seeds whose names are no longer in these lists.
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, bytes] : seeds) {
            std::ofstream out(folder / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            // The stream state after the write also catches a file that failed to open.
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
                return 1;
            }
        }
    }
    return 0;
}
