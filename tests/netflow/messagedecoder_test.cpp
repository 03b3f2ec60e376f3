/*
 * Checks MessageDecoder, which takes a datagram together with the exporter's address and port and
 * an arrival time, and returns a DecodedMessage. That message holds the header, the sets, the
 * template events, the faults and views of the records. The decoder keeps templates and options
 * state between Decode calls, keyed by exporter, port and domain, so a datagram decoded earlier
 * changes how later ones are read. Reset clears those templates. Helpers turn each set, event and
 * fault into one line of text, so a whole case can be compared as a single vector. Builders from
 * the support header produce the wire bytes.
 */
#include "netflow/messagedecoder.h"
#include "support/datagrambuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using netflow::DecodedMessage;
using netflow::ExporterId;
using netflow::MessageDecoder;

namespace {

const ExporterId kExporter{"192.0.2.1", 4739};
// Arrival time in milliseconds; the decoder passes it through unchanged as arrivalMs.
constexpr std::int64_t kArrivalMs = 1'700'000'000'500;

// Text for each SetKind, used in the summary lines; "?" covers a value outside the four
// enumerators.
std::string KindName(netflow::SetKind kind) {
    switch (kind) {
    case netflow::SetKind::Template:
        return "template";
    case netflow::SetKind::OptionsTemplate:
        return "options-template";
    case netflow::SetKind::Data:
        return "data";
    case netflow::SetKind::Reserved:
        return "reserved";
    }
    return "?";
}

// Both arrays are indexed by the enum's numeric value, so their order must follow the order of
// TemplateEventKind and of the refusal reasons. A withdrawal also shows how many templates it
// took, as in "withdrawn 999 @28 (0)", and a refusal shows its reason.
std::string EventName(const netflow::TemplateEvent& e) {
    static const char* const kKinds[] = {"defined", "refreshed", "redefined", "withdrawn",
                                         "refused"};
    static const char* const kReasons[] = {"",          "id-below-256", "zero-length",
                                           "too-long",  "exporter-cap", "total-cap",
                                           "field-cap", "stream-cap"};
    std::string text = std::string(kKinds[static_cast<int>(e.kind)]) + " " +
                       std::to_string(e.templateId) + " @" + std::to_string(e.offset);
    if (e.kind == netflow::TemplateEventKind::Withdrawn)
        text += " (" + std::to_string(e.withdrawn) + ")";
    if (e.kind == netflow::TemplateEventKind::Refused)
        text += std::string(" ") + kReasons[static_cast<int>(e.refusal)];
    return text;
}

// Indexed by Fault::Kind's value like the event names; the set and template numbers are printed
// even when 0, as for header faults.
std::string FaultName(const netflow::Fault& f) {
    static const char* const kKinds[] = {
        "shorter-than-header", "message-cut",         "count-above-30", "bad-set-length",
        "unknown-template",    "template-cut",        "record-cut",     "sflow-sample-cut",
        "sflow-record-cut",    "sflow-count-mismatch"};
    return std::string(kKinds[static_cast<int>(f.kind)]) + " @" + std::to_string(f.offset) +
           " set " + std::to_string(f.setId) + " template " + std::to_string(f.templateId);
}

// The sets, template events and faults of a message, one text each.
std::vector<std::string> Summary(const DecodedMessage& m) {
    // All sets come first, then all events, then all faults, so each expected list follows that
    // grouping rather than byte offset; " not zero" is added only when the trailing bytes are not
    // all zero.
    std::vector<std::string> out;
    for (const netflow::DecodedSet& s : m.sets)
        out.push_back("set " + std::to_string(s.id) + " " + KindName(s.kind) + " @" +
                      std::to_string(s.offset) + " length " + std::to_string(s.declaredLength) +
                      " records " + std::to_string(s.records) + " trailing " +
                      std::to_string(s.trailingBytes) + (s.trailingZero ? "" : " not zero"));
    for (const netflow::TemplateEvent& e : m.templateEvents)
        out.push_back(EventName(e));
    for (const netflow::Fault& f : m.faults)
        out.push_back(FaultName(f));
    return out;
}

// A v9 header with uptime 1,000,000 ms and export time 1,700,000,000 s; sourceId ends up as the
// header's domain, and the first set starts at offset 20.
ExportBuilder V9(std::uint32_t sourceId = 1) {
    return ExportBuilder::V9(1'000'000, 1'700'000'000, sourceId);
}
// An IPFIX header whose first set starts at offset 16.
ExportBuilder Ipfix(std::uint32_t domain = 1) {
    return ExportBuilder::Ipfix(1'700'000'000, domain);
}

// Two 4-byte fields, elements 8 and 12, so a record of this template is 8 bytes, filled by
// kPairRecord with two IPv4 addresses.
const std::vector<Field> kPair = {{8, 4}, {12, 4}};
const WireBytes kPairRecord = Record({Address("10.0.0.1"), Address("10.0.0.2")});

} // namespace

TEST(MessageDecoder, ReadsEveryHeaderField) {
    MessageDecoder decoder;
    V5 v5;
    v5.count = 2;
    v5.uptimeMs = 4'000'000'000u;
    v5.unixSecs = 1'700'000'001;
    v5.unixNsecs = 250'000'000;
    v5.sequence = 77;
    v5.engineType = 3;
    v5.engineId = 9;
    // The raw 16-bit sampling field, including its top bits, must come back unchanged as
    // samplingInterval.
    v5.sampling = 0x4000 | 100;
    const WireBytes v5Bytes = v5.Build();
    const DecodedMessage& m5 = decoder.Decode(v5Bytes, kExporter, kArrivalMs);
    EXPECT_EQ(m5.header.version, 5);
    EXPECT_TRUE(m5.header.whole);
    EXPECT_EQ(m5.header.count, 2);
    EXPECT_EQ(m5.header.sysUptimeMs, 4'000'000'000u);
    // ExportMs joins seconds and nanoseconds: 1,700,000,001 s × 1000 plus 250,000,000 ns ÷
    // 1,000,000 gives 1,700,000,001,250.
    EXPECT_EQ(m5.header.ExportMs(), 1'700'000'001'250);
    EXPECT_EQ(m5.header.sequence, 77u);
    // For v5 the domain combines engine type and engine ID: 3 << 8 | 9 = 777.
    EXPECT_EQ(m5.header.domain, 3u << 8 | 9);
    EXPECT_EQ(m5.header.samplingInterval, 0x4000 | 100);
    EXPECT_EQ(m5.v5RecordCount, 2);
    // The records are a view into the caller's bytes starting after the 24-byte v5 header, not a
    // copy; two 48-byte records make 96 bytes.
    EXPECT_EQ(m5.v5Records.data(), v5Bytes.data() + 24);
    EXPECT_EQ(m5.v5Records.size(), 96u);
    EXPECT_EQ(m5.exporter.port, 4739);
    EXPECT_EQ(m5.arrivalMs, kArrivalMs);
    EXPECT_TRUE(m5.faults.empty());

    // The largest sequence number must be read unsigned; v9 takes its domain from the source ID.
    const WireBytes v9 =
        ExportBuilder::V9(123'456, 1'700'000'002, 0xA1B2C3D4).Sequence(0xFFFFFFFF).Count(7).Build();
    const DecodedMessage& m9 = decoder.Decode(v9, kExporter, kArrivalMs);
    EXPECT_EQ(m9.header.version, 9);
    EXPECT_EQ(m9.header.count, 7);
    EXPECT_EQ(m9.header.sysUptimeMs, 123'456u);
    EXPECT_EQ(m9.header.ExportMs(), 1'700'000'002'000);
    EXPECT_EQ(m9.header.sequence, 0xFFFFFFFFu);
    EXPECT_EQ(m9.header.domain, 0xA1B2C3D4u);
    EXPECT_TRUE(m9.sets.empty());
    EXPECT_TRUE(m9.faults.empty());

    // IPFIX: bytes after the message's length are not part of it.
    WireBytes ipfix = ExportBuilder::Ipfix(1'700'000'003, 42).Sequence(1000).Build();
    // Five extra bytes follow the 16-byte message; the header's length bounds the message, so they
    // raise no fault.
    ipfix.resize(ipfix.size() + 5, 0xEE);
    const DecodedMessage& m10 = decoder.Decode(ipfix, kExporter, kArrivalMs);
    EXPECT_EQ(m10.header.version, 10);
    EXPECT_EQ(m10.header.messageLength, 16);
    EXPECT_EQ(m10.header.sequence, 1000u);
    EXPECT_EQ(m10.header.domain, 42u);
    EXPECT_EQ(m10.header.ExportMs(), 1'700'000'003'000);
    EXPECT_EQ(m10.message.size(), 16u);
    EXPECT_TRUE(m10.sets.empty());
    EXPECT_TRUE(m10.faults.empty());
}

// Each case decodes its before datagrams first on a fresh decoder to set up templates, and then
// only the summary of the last datagram is compared.
TEST(MessageDecoder, SetsTemplateEventsAndFaultsOfEachDatagram) {
    struct Case {
        const char* name;
        std::vector<WireBytes> before; // decoded first, by the same decoder
        WireBytes datagram;
        std::vector<std::string> expected;
    };
    const WireBytes pairTemplate = Ipfix().Template(256, kPair).Build();
    // A variable-length field after the pair; the last record claims 20
    // bytes of which 3 are there, inside a set whose length is right.
    const std::vector<Field> variable = {{8, 4}, {12, 4}, {82, 0xFFFF}};
    const WireBytes cutRecord = Record({kPairRecord, Be(20, 1), Be(0, 3)});
    // 23 bytes, one short of the 24-byte v5 header, with the version 5 in byte 1.
    WireBytes v5Short(23);
    v5Short[1] = 5;
    // The header claims 3 records but only 2 follow, so the cut is reported at 24 + 2 × 48 = 120.
    V5 v5Cut;
    v5Cut.count = 3;
    v5Cut.records = 2;
    V5 v5Over30;
    // Offset 2 is where the count sits in the header.
    v5Over30.count = 31;
    WireBytes ipfixCut = Ipfix().Template(256, kPair).Data(256, {kPairRecord}).Build();
    // Dropping 2 bytes leaves a 42-byte datagram whose header still claims 44.
    ipfixCut.resize(ipfixCut.size() - 2);
    // A template record announcing three fields and holding one.
    const WireBytes shortTemplate = Record({Be(300, 2), Be(3, 2), Be(8, 2), Be(4, 2)});

    // Set and event offsets count from the datagram's start, and an event points at its template
    // record, 4 bytes after its set header. For "template then data, padded", the template set is
    // 4 + 4 + 2 × 4 = 16 bytes at 16, and the data set at 32 is 4 + 2 × 8 + 3 = 23. For "IPFIX
    // message longer than the datagram", the cut is at byte 42, and the data set keeps only 42 −
    // 32 − 4 = 6 trailing bytes. The too-long template's 60000 + 6000 bytes exceed what a 16-bit
    // message length allows.
    const std::vector<Case> cases = {
        {"one byte", {}, {5}, {"shorter-than-header @0 set 0 template 0"}},
        {"v5 header cut", {}, v5Short, {"shorter-than-header @0 set 0 template 0"}},
        {"v5 fewer records than its count",
         {},
         v5Cut.Build(),
         {"message-cut @120 set 0 template 0"}},
        {"v5 count above 30", {}, v5Over30.Build(), {"count-above-30 @2 set 0 template 0"}},
        {"v9 header cut", {}, WireBytes{0, 9, 0, 1}, {"shorter-than-header @0 set 0 template 0"}},
        {"IPFIX length below its header",
         {},
         Ipfix().Count(15).Build(),
         {"shorter-than-header @0 set 0 template 0"}},
        {"other versions are only named", {}, WireBytes{0, 7, 1, 2, 3}, {}},
        {"template then data, padded",
         {},
         Ipfix().Template(256, kPair).Data(256, {kPairRecord, kPairRecord}, 3).Build(),
         {"set 2 template @16 length 16 records 1 trailing 0",
          "set 256 data @32 length 23 records 2 trailing 3", "defined 256 @20"}},
        {"refreshed with the same fields, redefined with others",
         {pairTemplate},
         Ipfix().Template(256, kPair).Template(256, {{8, 4}}).Build(),
         {"set 2 template @16 length 16 records 1 trailing 0",
          "set 2 template @32 length 12 records 1 trailing 0", "refreshed 256 @20",
          "redefined 256 @36"}},
        {"withdrawn: one, an unknown one, all of a kind",
         {Ipfix().Template(256, kPair).Template(257, kPair).Build()},
         Ipfix().Withdraw(256).Withdraw(999).Withdraw(2).Build(),
         {"set 2 template @16 length 8 records 1 trailing 0",
          "set 2 template @24 length 8 records 1 trailing 0",
          "set 2 template @32 length 8 records 1 trailing 0", "withdrawn 256 @20 (1)",
          "withdrawn 999 @28 (0)", "withdrawn 2 @36 (1)"}},
        {"refused definitions name their reason",
         {},
         V9().Template(255, kPair).Template(256, {}).Template(257, {{8, 0}}).Build(),
         {"set 0 template @20 length 16 records 1 trailing 0",
          "set 0 template @36 length 8 records 1 trailing 0",
          "set 0 template @44 length 12 records 1 trailing 0", "refused 255 @24 id-below-256",
          "refused 256 @40 zero-length", "refused 257 @48 zero-length"}},
        {"a template longer than a message can carry",
         {},
         Ipfix().Template(256, {{8, 60000}, {12, 6000}}).Build(),
         {"set 2 template @16 length 16 records 1 trailing 0", "refused 256 @20 too-long"}},
        {"data before its template",
         {},
         Ipfix().Data(256, {kPairRecord}).Build(),
         {"set 256 data @16 length 12 records 0 trailing 8 not zero",
          "unknown-template @16 set 256 template 256"}},
        {"a cut template record keeps the one before it",
         {},
         Ipfix().Set(2, Record({Be(256, 2), Be(1, 2), Be(8, 2), Be(4, 2), shortTemplate})).Build(),
         {"set 2 template @16 length 20 records 1 trailing 8 not zero", "defined 256 @20",
          "template-cut @28 set 2 template 300"}},
        {"variable-length record cut inside a set of the right length",
         {Ipfix().Template(257, variable).Build()},
         Ipfix().Data(257, {Record({kPairRecord, Variable({'a'})}), cutRecord}).Build(),
         {"set 257 data @16 length 26 records 1 trailing 12 not zero",
          "record-cut @30 set 257 template 257"}},
        {"set length below its header ends the message",
         {pairTemplate},
         Ipfix().Set(256, {}, 3).Data(256, {kPairRecord}).Build(),
         {"set 256 data @16 length 3 records 0 trailing 0",
          "bad-set-length @16 set 256 template 0"}},
        {"set past the message's end: its whole records are read",
         {pairTemplate},
         Ipfix().Set(256, Record({kPairRecord, kPairRecord}), 40).Build(),
         {"set 256 data @16 length 40 records 2 trailing 0",
          "bad-set-length @16 set 256 template 0"}},
        {"IPFIX message longer than the datagram",
         {},
         ipfixCut,
         {"set 2 template @16 length 16 records 1 trailing 0",
          "set 256 data @32 length 12 records 0 trailing 6 not zero", "defined 256 @20",
          "message-cut @42 set 0 template 0", "bad-set-length @32 set 256 template 0"}},
        {"v9 zero padding after a template is no record",
         {},
         V9().Set(0, Record({Be(256, 2), Be(2, 2), Be(8, 2), Be(4, 2), Be(12, 2), Be(4, 2),
                             WireBytes(4)}))
             .Build(),
         {"set 0 template @20 length 20 records 1 trailing 4", "defined 256 @24"}},
        // v9 pads to 4 bytes with up to 3 zero bytes, read as no record even
        // where records are shorter; IPFIX padding is shorter than a record.
        {"v9 2-byte records padded with 2 zero bytes",
         {V9().Template(256, {{7, 2}}).Build()},
         V9().Data(256, {Be(1000, 2)}, 2).Build(),
         {"set 256 data @20 length 8 records 1 trailing 2"}},
        {"v9 1-byte records padded with 3 and with 2 zero bytes",
         {V9().Template(256, {{4, 1}}).Build()},
         V9().Data(256, {Be(6, 1)}, 3).Data(256, {Be(6, 1), Be(17, 1)}, 2).Build(),
         {"set 256 data @20 length 8 records 1 trailing 3",
          "set 256 data @28 length 8 records 2 trailing 2"}},
        {"v9 zero records before the last are records",
         {V9().Template(256, {{7, 2}}).Build()},
         V9().Data(256, {Be(0, 2), Be(0, 2), Be(5, 2)}).Build(),
         {"set 256 data @20 length 10 records 3 trailing 0"}},
        {"v9 5-byte records and 3 zero bytes",
         {V9().Template(256, {{8, 4}, {4, 1}}).Build()},
         V9().Data(256, {Be(1, 5)}, 3).Build(),
         {"set 256 data @20 length 12 records 1 trailing 3"}},
        {"IPFIX 1-byte records: zero bytes are records",
         {Ipfix().Template(256, {{4, 1}}).Build()},
         Ipfix().Data(256, {Be(6, 1)}, 3).Build(),
         {"set 256 data @16 length 8 records 4 trailing 0"}},
        {"reserved set IDs are passed over",
         {},
         Ipfix().Set(5, {1, 2, 3, 4}).Build(),
         {"set 5 reserved @16 length 8 records 0 trailing 0"}},
    };
    // A fresh decoder for each case keeps templates from earlier cases out; the results of the
    // before datagrams are not checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageDecoder decoder;
        for (const WireBytes& d : c.before)
            decoder.Decode(d, kExporter, kArrivalMs);
        EXPECT_EQ(Summary(decoder.Decode(c.datagram, kExporter, kArrivalMs)), c.expected);
    }
}

TEST(MessageDecoder, RecordsAreViewsOfTheirFields) {
    // An enterprise element and both forms of a variable length.
    const std::vector<Field> fields = {{1, 4, 9}, {82, 0xFFFF}, {8, 4}, {95, 0xFFFF}};
    // 300 bytes is too long for the one-byte length prefix, so the value gets the 3-byte form, as
    // the 63 − 60 gap below shows.
    const WireBytes name(300, 'n');
    // The template set is 4 + 4 + 4 × 4 + 4 for the enterprise number = 28 bytes, which puts the
    // data set header at 44.
    const WireBytes datagram = Ipfix()
                                   .Template(256, fields)
                                   .Data(256, {Record({Be(0xDEAD, 4), Variable({'e', 't', 'h'}),
                                                       Address("10.0.0.9"), Variable(name)})})
                                   .Build();
    MessageDecoder decoder;
    const DecodedMessage& m = decoder.Decode(datagram, kExporter, kArrivalMs);
    ASSERT_EQ(m.sets.size(), 2u);
    ASSERT_EQ(m.sets[1].records, 1u);
    EXPECT_EQ(m.dataRecords, 1u);
    std::vector<std::string> seen;
    for (const netflow::RecordView record : m.sets[1].Records()) {
        // Every record refers to the same template object as its set's layout.
        EXPECT_EQ(&record.Template(), m.sets[1].layout.get());
        // The field bytes are spans into the datagram, so subtracting the datagram's start gives
        // each value's offset.
        record.ForEachField([&](const netflow::FieldView& f) {
            seen.push_back(std::to_string(f.elementId) + "/" + std::to_string(f.enterprise) + " " +
                           std::to_string(f.bytes.size()) + " @" +
                           std::to_string(f.bytes.data() - datagram.data()));
        });
    }
    // Template set of 28 bytes at 16, data set header at 44, record at 48:
    // 4 bytes, 1+3, 4, 3+300.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1/9 4 @48", "82/0 3 @53", "8/0 4 @56", "95/0 300 @63"}));
}

TEST(MessageDecoder, OptionsDataIsAppliedToItsDomain) {
    const std::int64_t bootMs = 1'699'000'000'000;
    MessageDecoder decoder;
    // The options record's scope value 7 names domain 7, the domain of this message. It supplies a
    // system init time in element 160, and sampling values 1, 99 and 1 in elements 305, 306 and
    // 304, which the checks below read back as interval, space and algorithm.
    const DecodedMessage& first = decoder.Decode(
        Ipfix(7)
            .OptionsTemplate(300, {{149, 4}}, {{160, 8}, {305, 4}, {306, 4}, {304, 2}})
            .Data(300, {Record({Be(7, 4), Be(bootMs, 8), Be(1, 4), Be(99, 4), Be(1, 2)})})
            .Template(256, kPair)
            .Data(256, {kPairRecord})
            .Build(),
        kExporter, kArrivalMs);
    ASSERT_TRUE(first.sampling.has_value());
    EXPECT_EQ(first.sampling->packetInterval, 1u);
    EXPECT_EQ(first.sampling->packetSpace, 99u);
    EXPECT_EQ(first.sampling->selectorAlgorithm, 1u);
    EXPECT_EQ(first.domainOptions.systemInitMs, bootMs);
    ASSERT_EQ(first.sets.size(), 4u);
    // sets[1] is the options data set itself, read before its record took effect; sets[3], the
    // pair data set, sees the boot time.
    EXPECT_EQ(first.sets[1].systemInitMs, std::nullopt) << "in force before its own records";
    EXPECT_EQ(first.sets[3].systemInitMs, bootMs);
    EXPECT_EQ(first.dataRecords, 2u);

    // The next message of the domain sees what the options said; another
    // domain does not.
    const DecodedMessage& next =
        decoder.Decode(Ipfix(7).Data(256, {kPairRecord}).Build(), kExporter, kArrivalMs);
    // sampling reports only what this message carried, while domainOptions keeps what domain 7 was
    // told before.
    EXPECT_FALSE(next.sampling.has_value()) << "no options record in this message";
    ASSERT_TRUE(next.domainOptions.sampling.has_value());
    EXPECT_EQ(next.sets[0].systemInitMs, bootMs);
    const DecodedMessage& other =
        decoder.Decode(Ipfix(8).Template(256, kPair).Build(), kExporter, kArrivalMs);
    // Domain 8 shares the exporter and port but none of domain 7's options.
    EXPECT_FALSE(other.domainOptions.systemInitMs.has_value());
}

TEST(MessageDecoder, TemplatesAreScopedByExporterPortAndDomainAndOutliveARedefinition) {
    MessageDecoder decoder;
    const WireBytes v4 = Ipfix().Template(256, {{8, 4}, {12, 4}, {1, 4}}).Build();
    const WireBytes v6 =
        Ipfix().Template(256, {{27, 16}, {28, 16}, {7, 2}, {11, 2}, {1, 8}}).Build();
    decoder.Decode(v4, {"192.0.2.1", 4739}, kArrivalMs);
    decoder.Decode(v6, {"192.0.2.1", 4740}, kArrivalMs);
    // 132 zero bytes: the 12-byte template on port 4739 gives 11 records, and the 44-byte one on
    // port 4740 gives 3.
    const WireBytes data = Ipfix().Set(256, WireBytes(132)).Build();
    EXPECT_EQ(decoder.Decode(data, {"192.0.2.1", 4739}, kArrivalMs).sets[0].records, 11u);
    EXPECT_EQ(decoder.Decode(data, {"192.0.2.1", 4740}, kArrivalMs).sets[0].records, 3u);
    EXPECT_TRUE(decoder.Decode(data, {"192.0.2.1", 4741}, kArrivalMs)
                    .HasFault(netflow::Fault::Kind::UnknownTemplate));
    // Domain 2 on a known port still has no template 256.
    EXPECT_TRUE(
        decoder.Decode(Ipfix(2).Set(256, WireBytes(12)).Build(), {"192.0.2.1", 4739}, kArrivalMs)
            .HasFault(netflow::Fault::Kind::UnknownTemplate));

    // Data, then a redefinition in the same datagram: the data set keeps
    // the template it was read with, and so does a holder of it.
    const DecodedMessage& m =
        decoder.Decode(Ipfix().Set(256, WireBytes(12)).Template(256, {{8, 4}}).Build(),
                       {"192.0.2.1", 4739}, kArrivalMs);
    // The data set keeps the 12-byte layout it was read with, even though template 256 is
    // redefined later in the same datagram. A copy of that shared layout still has its 3 fields
    // after Reset empties the store.
    const netflow::SharedTemplate held = m.sets[0].layout;
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->MinRecordLength(), 12u);
    EXPECT_EQ(m.templateEvents.at(0).kind, netflow::TemplateEventKind::Redefined);
    decoder.Reset();
    EXPECT_EQ(decoder.Templates().TemplateCount(), 0u);
    EXPECT_EQ(held->Fields().size(), 3u);
}

TEST(MessageDecoder, AWithdrawalOfAllNamesEachTemplateTheStoreTook) {
    MessageDecoder decoder;
    // Domain 1 gets templates 256 and 257 and options template 300.
    decoder.Decode(ExportBuilder::Ipfix(1'700'000'000, 1)
                       .Template(256, {{8, 4}})
                       .Template(257, {{12, 4}})
                       .OptionsTemplate(300, {{149, 4}}, {{160, 8}})
                       .Build(),
                   kExporter, kArrivalMs);
    // Another domain's template stays out of it.
    decoder.Decode(ExportBuilder::Ipfix(1'700'000'000, 2).Template(258, {{8, 4}}).Build(),
                   kExporter, kArrivalMs);
    // The first withdrawal of ID 2 takes every template of domain 1, and the second finds nothing
    // left. Withdrawing ID 3 takes the options template 300. Template 258 of domain 2 is left as
    // the one remaining.
    const DecodedMessage& m = decoder.Decode(
        ExportBuilder::Ipfix(1'700'000'000, 1).Withdraw(2).Withdraw(2).Withdraw(3, true).Build(),
        kExporter, kArrivalMs);
    ASSERT_EQ(m.templateEvents.size(), 3u);
    // WithdrawnBy gives the IDs one event took; they are sorted because the test does not rely on
    // their order.
    const auto taken = [&](std::size_t event) {
        const std::span<const std::uint16_t> ids = m.WithdrawnBy(m.templateEvents[event]);
        std::vector<std::uint16_t> sorted(ids.begin(), ids.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    };
    EXPECT_EQ(taken(0), (std::vector<std::uint16_t>{256, 257}));
    EXPECT_EQ(taken(1), std::vector<std::uint16_t>{}) << "nothing left to take";
    EXPECT_EQ(taken(2), std::vector<std::uint16_t>{300});
    EXPECT_EQ(decoder.Templates().TemplateCount(), 1u);
}
