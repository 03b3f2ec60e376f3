/*
 * Checks how decoded NetFlow v9 and IPFIX datagrams become report lines. Each case feeds its
 * datagrams, in order, through one fresh MessageDecoder and ReportTemplatedFlows into a sink that
 * records the lines, and then compares them with the expected list. The tests cover which
 * templates serve which exporter and domain, the kinds of time element, address and size
 * encodings, and sets or records cut short. A line holds start time, end time, source, destination
 * and size. The times are empty when no start can be placed.
 */
#include "netflow/messagedecoder.h"
#include "report/datagramreport.h"
#include "report/templatedreport.h"
#include "support/datagrambuilder.h"

#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps every line handed to it, in order, so a case can compare the whole output. It inherits the
// base constructor, which takes the date and time text.
struct RecordingSink : TextLineSink {
    using TextLineSink::TextLineSink;
    void AddLogLine(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

std::int64_t UtcMs(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc()).toMSecsSinceEpoch();
}

// Arrival; the exporters' clocks say the same second.
const std::int64_t kT0 = UtcMs(2024, 3, 5, 12, 0, 0, 500);
// Whole seconds of kT0 for the export headers, so the export time reads 12:00:00 while arrival is
// half a second later.
const std::uint32_t kExportSeconds = static_cast<std::uint32_t>(kT0 / 1000);

DateTimeText UtcText() {
    return DateTimeText(DateTimeSettings{}, QTimeZone::utc()); // "yyyy-MM-dd H:mm:ss"
}

// A v9 layout with uptimes, and one record for it.
const std::vector<Field> kV4Uptimes = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {1, 4}, {22, 4}, {21, 4}};
// The values follow kV4Uptimes: addresses, ports, size, then first and last as uptimes. These are
// read against the 1,000,000 ms uptime that V9() gives the builder.
WireBytes V4Uptimes(const char* src, const char* dst, std::uint32_t octets,
                    std::uint32_t first = 400'000, std::uint32_t last = 900'000) {
    return Record({Address(src), Address(dst), Be(1234, 2), Be(80, 2), Be(octets, 4), Be(first, 4),
                   Be(last, 4)});
}
// With the uptime at 1,000,000 ms: ten and one minute forty before arrival.
const std::string kTimes = "2024-03-05 11:50:00,2024-03-05 11:58:20,";

ExportBuilder V9(std::uint32_t sourceId = 1) {
    return ExportBuilder::V9(1'000'000, kExportSeconds, sourceId);
}
ExportBuilder Ipfix(std::uint32_t domain = 1) {
    return ExportBuilder::Ipfix(kExportSeconds, domain);
}

// IPFIX addresses only, then the time elements under test.
std::vector<Field> V4With(std::vector<Field> more) {
    std::vector<Field> fields = {{8, 4}, {12, 4}};
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}
WireBytes V4RecordWith(std::initializer_list<WireBytes> more) {
    // The remaining values are appended as raw bytes after the two addresses, in the order of the
    // fields added by V4With.
    WireBytes record = Record({Address("10.0.0.1"), Address("10.0.0.2")});
    for (const WireBytes& b : more)
        record.insert(record.end(), b.begin(), b.end());
    return record;
}
const std::string kNoPorts = "10.0.0.1:0,10.0.0.2:0,0";

// NTP timestamp of `unixMs`.
std::uint64_t Ntp(std::int64_t unixMs) {
    // 2,208,988,800 is the number of seconds from the NTP epoch in 1900 to the Unix epoch in 1970.
    const std::uint64_t seconds = static_cast<std::uint64_t>(unixMs / 1000 + 2'208'988'800);
    // The millisecond part is scaled to 2^32 and floored, which can leave it just under the exact
    // value. The added one keeps it at or above. For 250 ms, 2^32 × 250 / 1000 = 1,073,741,824,
    // stored as 1,073,741,825.
    const std::uint64_t fraction = (static_cast<std::uint64_t>(unixMs % 1000) << 32) / 1000 + 1;
    return seconds << 32 | fraction;
}

struct Datagram {
    WireBytes bytes;
    std::string exporter = "192.0.2.1";
    // The default exporter address and port. Cases change them to show that another exporter or
    // export process keeps its own templates.
    std::uint16_t port = 4739;
};

struct Case {
    const char* name;
    std::vector<Datagram> datagrams; // reported in order to one report
    std::vector<std::string> lines;  // of all of them, in order
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder per case, so templates learned in one case never serve another. Within a
        // case, all datagrams share the decoder and the sink.
        netflow::MessageDecoder decoder;
        RecordingSink sink(UtcText());
        for (const Datagram& d : c.datagrams)
            ReportTemplatedFlows(decoder.Decode(d.bytes, {d.exporter, d.port}, kT0), sink);
        EXPECT_EQ(sink.lines, c.lines);
    }
}

} // namespace

TEST(TemplatedReport, TemplatesServeTheirExporterDomainAndLaterData) {
    // tmpl and data are separate datagrams of source ID 1, reused by several cases below.
    const WireBytes tmpl = V9().Template(256, kV4Uptimes).Build();
    const WireBytes data = V9().Data(256, {V4Uptimes("10.0.0.1", "10.0.0.2", 500)}).Build();
    const std::string line = kTimes + "10.0.0.1:1234,10.0.0.2:80,500";
    // The same ID in another domain with another layout: ports first.
    const std::vector<Field> portsFirst = {{7, 2}, {11, 2}, {8, 4}, {12, 4}};
    // Read with kV4Uptimes, this record would give other addresses, so its line shows which layout
    // was used. It has no time fields, so its times are empty.
    const WireBytes portsFirstRecord =
        Record({Be(53, 2), Be(5353, 2), Address("10.9.9.9"), Address("10.8.8.8")});

    // In the last case, set ID 2 withdraws 256 and 257 but keeps options template 300. Its record
    // sets the system init time to kT0 − 60,000, which is 11:59:00.5. Data for 256 then gives
    // nothing. 257, defined again, places uptimes 1,000 and 2,000 at 11:59:01.5 and 11:59:02.5.
    RunCases({
        {"template then data in one datagram",
         {{V9().Template(256, kV4Uptimes)
               .Data(256,
                     {V4Uptimes("10.0.0.1", "10.0.0.2", 500), V4Uptimes("10.0.0.3", "10.0.0.4", 7)})
               .Build()}},
         {line, kTimes + "10.0.0.3:1234,10.0.0.4:80,7"}},
        {"template and data in separate datagrams", {{tmpl}, {data}}, {line}},
        {"data before its template gives nothing until the template comes",
         {{data}, {tmpl}, {data}},
         {line}},
        {"another exporter's template does not serve", {{tmpl, "192.0.2.99"}, {data}}, {}},
        {"another export process's template does not serve",
         {{tmpl, "192.0.2.1", 4740}, {data}},
         {}},
        {"another source ID's template does not serve",
         {{V9(2).Template(256, kV4Uptimes).Build()}, {data}},
         {}},
        {"two domains with the same template ID keep their own layouts",
         {{tmpl},
          {V9(2).Template(256, portsFirst).Build()},
          {V9(2).Data(256, {portsFirstRecord}).Build()},
          {data}},
         {",,10.9.9.9:53,10.8.8.8:5353,0", line}},
        {"a redefined template replaces the old one",
         {{tmpl}, {V9().Template(256, portsFirst).Data(256, {portsFirstRecord}).Build()}},
         {",,10.9.9.9:53,10.8.8.8:5353,0"}},
        {"IPFIX withdrawal of one template",
         {{Ipfix().Template(256, V4With({})).Template(257, V4With({{1, 4}})).Build()},
          {Ipfix().Withdraw(256).Build()},
          {Ipfix().Data(256, {V4RecordWith({})}).Data(257, {V4RecordWith({Be(9, 4)})}).Build()}},
         {",,10.0.0.1:0,10.0.0.2:0,9"}},
        {"IPFIX withdrawal of all templates keeps the options templates",
         {{Ipfix()
               .Template(256, V4With({}))
               .OptionsTemplate(300, {{149, 4}}, {{160, 8}})
               .Template(257, V4With({{22, 4}, {21, 4}}))
               .Build()},
          {Ipfix().Withdraw(2).Data(300, {Record({Be(1, 4), Be(kT0 - 60'000, 8)})}).Build()},
          {Ipfix().Data(256, {V4RecordWith({})}).Build()},
          {Ipfix()
               .Template(257, V4With({{22, 4}, {21, 4}}))
               .Data(257, {V4RecordWith({Be(1000, 4), Be(2000, 4)})})
               .Build()}},
         {"2024-03-05 11:59:01,2024-03-05 11:59:02," + kNoPorts}},
    });
}

TEST(TemplatedReport, EachKindOfTimeElement) {
    // Start and end carry 250 and 750 ms, which the second-based lines drop, so the second,
    // millisecond and NTP encodings all expect the same text.
    const std::int64_t start = UtcMs(2024, 3, 5, 11, 0, 10, 250);
    // For the delta case the export second is 12:00:00. 3,589,750,000 µs, or 3,589.75 s, before it
    // is 11:00:10.250; 1,779,250,000 µs, or 1,779.25 s, before it is 11:30:20.750.
    const std::int64_t end = UtcMs(2024, 3, 5, 11, 30, 20, 750);
    // In the v9 uptime case the header uptime is 1,000,000 ms and both values exceed it. The
    // expected line puts the end at the 12:00:00.5 arrival and the start 2,000,000 ms, 33 min 20
    // s, before it.
    const std::string times = "2024-03-05 11:00:10,2024-03-05 11:30:20,";
    // Some days before the flow, so the milliseconds since boot, 385,210,250 for the start, fit
    // the four bytes of an uptime.
    const std::int64_t bootMs = UtcMs(2024, 3, 1, 0, 0, 0);
    const auto SinceBoot = [&](std::int64_t at) {
        return Be(at - bootMs, 4);
    };
    // An exporter booted ~49.7 days + 10 s before the export: its uptime
    // counter wrapped and reads 10,000 at export.
    const std::int64_t wrappedBoot = kExportSeconds * 1000LL - (1LL << 32) - 10'000;

    // In the wrap case the start uptime 4,294,960,000 is 2^32 − 7,296, so it lies 7,296 + 10,000 =
    // 17,296 ms before the 12:00:00 export, at 11:59:42.704. The end, 3,000, counts after the
    // wrap, 7,000 ms before, at 11:59:53. IPFIX uptimes without a system init time in their own
    // domain, as in the domain-2 and last cases, give empty times.
    RunCases({
        {"seconds",
         {{Ipfix()
               .Template(256, V4With({{150, 4}, {151, 4}}))
               .Data(256, {V4RecordWith({Be(start / 1000, 4), Be(end / 1000, 4)})})
               .Build()}},
         {times + kNoPorts}},
        {"milliseconds",
         {{Ipfix()
               .Template(256, V4With({{152, 8}, {153, 8}}))
               .Data(256, {V4RecordWith({Be(start, 8), Be(end, 8)})})
               .Build()}},
         {times + kNoPorts}},
        {"NTP microseconds",
         {{Ipfix()
               .Template(256, V4With({{154, 8}, {155, 8}}))
               .Data(256, {V4RecordWith({Be(Ntp(start), 8), Be(Ntp(end), 8)})})
               .Build()}},
         {times + kNoPorts}},
        {"NTP nanoseconds",
         {{Ipfix()
               .Template(256, V4With({{156, 8}, {157, 8}}))
               .Data(256, {V4RecordWith({Be(Ntp(start), 8), Be(Ntp(end), 8)})})
               .Build()}},
         {times + kNoPorts}},
        {"delta microseconds before the export time",
         {{Ipfix()
               .Template(256, V4With({{158, 4}, {159, 4}}))
               .Data(256, {V4RecordWith({Be(3'589'750'000, 4), Be(1'779'250'000, 4)})})
               .Build()}},
         {times + kNoPorts}},
        {"uptimes against the record's own system init time",
         {{Ipfix()
               .Template(256, V4With({{160, 8}, {22, 4}, {21, 4}}))
               .Data(256, {V4RecordWith({Be(bootMs, 8), SinceBoot(start), SinceBoot(end)})})
               .Build()}},
         {times + kNoPorts}},
        {"uptimes against the options record's system init time",
         {{Ipfix()
               .OptionsTemplate(300, {{149, 4}}, {{160, 8}})
               .Data(300, {Record({Be(1, 4), Be(bootMs, 8)})})
               .Template(256, V4With({{22, 4}, {21, 4}}))
               .Data(256, {V4RecordWith({SinceBoot(start), SinceBoot(end)})})
               .Build()}},
         {times + kNoPorts}},
        {"options record of another domain is no reference",
         {{Ipfix(2)
               .OptionsTemplate(300, {{149, 4}}, {{160, 8}})
               .Data(300, {Record({Be(2, 4), Be(bootMs, 8)})})
               .Build()},
          {Ipfix()
               .Template(256, V4With({{22, 4}, {21, 4}}))
               .Data(256, {V4RecordWith({SinceBoot(start), SinceBoot(end)})})
               .Build()}},
         {",," + kNoPorts}},
        {"uptimes that wrapped before the export",
         {{Ipfix()
               .Template(256, V4With({{160, 8}, {22, 4}, {21, 4}}))
               .Data(256, {V4RecordWith({Be(wrappedBoot, 8), Be(4'294'960'000u, 4), Be(3'000, 4)})})
               .Build()}},
         {"2024-03-05 11:59:42,2024-03-05 11:59:53," + kNoPorts}},
        {"v9 uptimes: the wrap rules and placement from the arrival",
         {{V9().Template(256, V4With({{22, 4}, {21, 4}}))
               .Data(256, {V4RecordWith({Be(2'000'000, 4), Be(3'000'000, 4)})})
               .Build()}},
         {"2024-03-05 11:26:40,2024-03-05 12:00:00," + kNoPorts}},
        {"v9 with absolute milliseconds, as some exporters send",
         {{V9().Template(256, V4With({{152, 8}, {153, 8}}))
               .Data(256, {V4RecordWith({Be(start, 8), Be(end, 8)})})
               .Build()}},
         {times + kNoPorts}},
        {"only an end time: the start takes it",
         {{Ipfix()
               .Template(256, V4With({{153, 8}}))
               .Data(256, {V4RecordWith({Be(end, 8)})})
               .Build()}},
         {"2024-03-05 11:30:20,2024-03-05 11:30:20," + kNoPorts}},
        {"no time element",
         {{V9().Template(256, V4With({})).Data(256, {V4RecordWith({})}).Build()}},
         {",," + kNoPorts}},
        {"IPFIX uptimes without any system init time",
         {{Ipfix()
               .Template(256, V4With({{22, 4}, {21, 4}}))
               .Data(256, {V4RecordWith({Be(1, 4), Be(2, 4)})})
               .Build()}},
         {",," + kNoPorts}},
    });
}

TEST(TemplatedReport, AddressesPortsAndSizesOfEveryEncoding) {
    // An 8-byte size of 2^40, 1,099,511,627,776, shows that sizes beyond 32 bits print in full.
    const std::vector<Field> v6 = {{27, 16}, {28, 16}, {7, 2}, {11, 2}, {1, 8}};
    const auto V6 = [](const char* src, const char* dst) {
        return Record({Address(src), Address(dst), Be(443, 2), Be(50000, 2), Be(1ULL << 40, 8)});
    };
    // An enterprise element with the ID of octetDeltaCount, and variable-length
    // fields of both length forms, around the elements read.
    const std::vector<Field> skipped = {{1, 4, 9}, {82, 0xFFFF}, {8, 4},
                                        {12, 4},   {95, 0xFFFF}, {1, 2}};
    // Lengths 3 and 254 use the one-byte length form, while 300 needs the long form. The
    // enterprise field puts 0xDEAD under the octetDeltaCount ID, yet the size must come from the
    // last two-byte field, 77.
    const auto Skipped = [](std::size_t nameLength, std::size_t appLength) {
        return Record({Be(0xDEAD, 4), Variable(WireBytes(nameLength, 'x')), Address("10.0.0.1"),
                       Address("10.0.0.2"), Variable(WireBytes(appLength, 'y')), Be(77, 2)});
    };
    const std::string ipv4 = ",,10.0.0.1:0,10.0.0.2:0,";

    // IPv6 text compresses only the longest run of zero groups and drops leading zeros, so
    // 2001:db8:0:0:1:: keeps its shorter run written out. 0xABCDEF read from 3 bytes is
    // 11,259,375. With both counts present, octetDeltaCount's 5 wins.
    RunCases({
        {"IPv6 text forms",
         {{Ipfix()
               .Template(256, v6)
               .Data(256, {V6("2001:db8::1", "2001:db8:0:0:1::"),
                           V6("2001:0db8:00ab:000c:0d00:0e00:0000:0f00", "::ffff:192.0.2.1"),
                           V6("::", "fe80::1:0:0:1")})
               .Build()}},
         {",,[2001:db8::1]:443,[2001:db8:0:0:1::]:50000,1099511627776",
          ",,[2001:db8:ab:c:d00:e00:0:f00]:443,[::ffff:192.0.2.1]:50000,1099511627776",
          ",,[::]:443,[fe80::1:0:0:1]:50000,1099511627776"}},
        {"enterprise and variable-length fields skipped by their length",
         {{Ipfix().Template(256, skipped).Data(256, {Skipped(3, 0), Skipped(300, 254)}).Build()}},
         {ipv4 + "77", ipv4 + "77"}},
        {"size from octetTotalCount when there is no octetDeltaCount, of any length",
         {{V9().Template(256, V4With({{85, 3}}))
               .Data(256, {V4RecordWith({Be(0xABCDEF, 3)})})
               .Template(257, V4With({{85, 8}, {1, 1}}))
               .Data(257, {V4RecordWith({Be(~0ULL, 8), Be(5, 1)})})
               .Build()}},
         {ipv4 + "11259375", ipv4 + "5"}},
        {"records without a pair of addresses of one family give no line",
         {{Ipfix()
               .Template(256, {{8, 4}, {28, 16}})
               .Data(256, {Record({Address("10.0.0.1"), Address("::1")})})
               .Template(257, {{8, 4}, {12, 2}})
               .Data(257, {Record({Address("10.0.0.1"), Be(1, 2)})})
               .Build()}},
         {}},
        {"options records give no line",
         {{Ipfix()
               .OptionsTemplate(300, {{149, 4}}, {{8, 4}, {12, 4}})
               .Data(300, {Record({Be(1, 4), Address("10.0.0.1"), Address("10.0.0.2")})})
               .Build()}},
         {}},
        {"v9 options scope types are not element IDs",
         {{V9().OptionsTemplate(300, {{1, 4}}, {{8, 4}, {12, 4}}).Build()}},
         {}},
    });
}

TEST(TemplatedReport, MalformedOrShortSetsEndOnlyWhatTheyCannotHold) {
    const std::vector<Field> fields = V4With({{1, 4}});
    const auto Flow = [](std::uint32_t octets) {
        return V4RecordWith({Be(octets, 4)});
    };
    const auto Line = [](int octets) {
        return ",,10.0.0.1:0,10.0.0.2:0," + std::to_string(octets);
    };
    // The 20 bytes skipped are the 16-byte IPFIX message header and the 4-byte set header.
    const WireBytes tmpl = Ipfix().Template(256, fields).Build();
    // The template record alone, without message and set header.
    const WireBytes tmplRecord(tmpl.begin() + 20, tmpl.end());

    // A data set claiming 12 bytes more than the datagram holds.
    WireBytes cut = Ipfix().Data(256, {Flow(1), Flow(2)}).Build();
    // Byte 19 is the low byte of the first set's length, which follows the 16-byte message header
    // and the 2-byte set ID.
    cut[16 + 3] += 12;
    // The datagram ends inside the second record.
    WireBytes cutRecord = Ipfix().Data(256, {Flow(1), Flow(2)}).Build();
    // Cutting 3 bytes leaves the second record's size incomplete, so only Flow(1) is reported.
    cutRecord.resize(cutRecord.size() - 3);
    // The IPFIX message ends before the datagram: the rest is not read.
    WireBytes trailer = Ipfix().Data(256, {Flow(1)}).Build();
    const WireBytes extra = Ipfix().Data(256, {Flow(2)}).Build();
    // Skipping extra's 16-byte message header puts its data set past the length that trailer's
    // header declares, where it must not be read.
    trailer.insert(trailer.end(), extra.begin() + 16, extra.end());
    // A template record announcing five fields but holding two.
    const WireBytes shortTemplate =
        Record({Be(258, 2), Be(5, 2), Be(8, 2), Be(4, 2), Be(12, 2), Be(4, 2)});
    // A variable-length value claiming 200 bytes where 3 are left.
    const std::vector<Field> variable = V4With({{82, 0xFFFF}, {1, 4}});
    // A one-byte length of 200 with only 3 bytes after it. The records after it in the same set
    // are lost, but the next set is read again.
    const WireBytes overrun =
        Record({Address("10.0.0.1"), Address("10.0.0.2"), Be(200, 1), Be(0, 3)});
    const auto VariableFlow = [](std::uint32_t octets) {
        return V4RecordWith({Variable({'a', 'b'}), Be(octets, 4)});
    };

    // Set(256, {}, 2) declares a set length of 2, shorter than its own 4-byte header, and nothing
    // after it in that datagram is read. The short template announces 5 fields but holds 2, so 258
    // never exists while 256 before it does. The refused templates leave 256 to 258 undefined.
    RunCases({
        {"padding after templates and after records",
         {{Ipfix().Set(2, Record({tmplRecord, WireBytes(3)})).Build()},
          {Ipfix().Data(256, {Flow(1), Flow(2)}, 11).Build()}},
         {Line(1), Line(2)}},
        {"set longer than the datagram: its whole records only",
         {{tmpl}, {cut}},
         {Line(1), Line(2)}},
        {"datagram ends inside a record", {{tmpl}, {cutRecord}}, {Line(1)}},
        {"bytes after the IPFIX message length", {{tmpl}, {trailer}}, {Line(1)}},
        {"set length below its header ends the datagram",
         {{tmpl}, {Ipfix().Set(256, {}, 2).Data(256, {Flow(1)}).Build()}},
         {}},
        {"a cut template record keeps the templates before it",
         {{Ipfix().Set(2, Record({tmplRecord, shortTemplate})).Build()},
          {Ipfix().Data(256, {Flow(1)}).Data(258, {Flow(2)}).Build()}},
         {Line(1)}},
        {"variable-length value past its set ends that set only",
         {{Ipfix()
               .Template(257, variable)
               .Data(257, {VariableFlow(1), overrun, VariableFlow(2)})
               .Data(257, {VariableFlow(3)})
               .Build()}},
         {Line(1), Line(3)}},
        {"templates refused: no fields, record length 0, or longer than a message",
         {{V9().Template(256, {})
               .Template(257, {{8, 0}, {12, 0}})
               .Template(258, V4With({{82, 0xFFFF}}))
               .Build()},
          {V9().Data(256, {Flow(1)}).Data(257, {Flow(2)}).Data(258, {Flow(3)}).Build()}},
         {}},
    });
}
