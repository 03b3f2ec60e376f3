// The options tables from hand-made v9 and IPFIX streams through the real
// decoder: what the exporter announced, by scope, newest value winning.
#include "exporters/optionstables.h"
#include "exporters/samplingtext.h"
#include "netflow/messagedecoder.h"
#include "report/fieldvaluetext.h"
#include "support/datagrambuilder.h"
#include "support/utcdatetimetext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the text's bytes and resizes to the field width, padding with zero bytes, or cutting if
// the text is longer.
WireBytes Text(const std::string& text, std::size_t length) {
    WireBytes out(text.begin(), text.end());
    out.resize(length); // exporters pad names with NULs
    return out;
}

// The decoder keeps the templates it has seen between feeds, so a later datagram may carry only
// data for an earlier template. The sender address is fixed, and only the port can vary.
struct Feeder {
    netflow::MessageDecoder decoder;
    OptionsTables tables;
    void Feed(const WireBytes& bytes, std::int64_t arrivalMs, std::uint16_t port = 2055) {
        tables.Consume(decoder.Decode(bytes, {"192.0.2.1", port}, arrivalMs));
    }
    // Snapshot fills a snapshot in place and returns whether anything changed: false when nothing
    // new has come, true after a reset.
    OptionsSnapshot Snap() const {
        OptionsSnapshot s;
        tables.Snapshot(s);
        return s;
    }
};

// The first table of the kind, or nullptr when the stream announced none.
const OptionsTable* TableOf(const OptionsStream& stream, OptionsTableKind kind) {
    for (const OptionsTable& t : stream.tables)
        if (t.kind == kind)
            return &t;
    return nullptr;
}

// v9: an interface table scoped by Interface (scope type 2), a sampler table
// scoped by System with FLOW_SAMPLER_ID as a field, as routers send them.
ExportBuilder V9Options(std::uint32_t uptime, std::uint32_t seconds) {
    ExportBuilder b = ExportBuilder::V9(uptime, seconds, 1);
    // Scope field 2 of 4 bytes; fields 82 and 83 carry the name (16 bytes) and the description (32
    // bytes) that the test reads back.
    b.OptionsTemplate(300, {{2, 4}}, {{82, 16}, {83, 32}});
    // Scope field 1; fields 48 to 50 carry the sampler number, its mode and its interval, and
    // field 84 its name. The test's values 5, 1, 10 read as sampler 5, "deterministic, 1 in 10".
    b.OptionsTemplate(301, {{1, 4}}, {{48, 1}, {49, 1}, {50, 4}, {84, 8}});
    return b;
}

} // namespace

TEST(OptionsTables, V9InterfacesAndSamplersNewestWinsAndNamesShowBesideNumbers) {
    Feeder f;
    ExportBuilder first = V9Options(1000, 1'700'000'000);
    first.Data(300, {Record({Be(7, 4), Text("Gi0/0/1", 16), Text("uplink", 32)}),
                     Record({Be(9, 4), Text("Gi0/0/3", 16), Text("", 32)})});
    first.Data(301, {Record({Be(0, 4), Be(5, 1), Be(2, 1), Be(100, 4), Text("smp", 8)})});
    f.Feed(first.Build(), 1'700'000'000'000);

    // Re-announced a minute later: interface 7 renamed, sampler 5 now deterministic 1 in 10.
    ExportBuilder again = V9Options(61'000, 1'700'000'060);
    again.Data(300, {Record({Be(7, 4), Text("Gi0/0/1-new", 16), Text("uplink 2", 32)})});
    again.Data(301, {Record({Be(0, 4), Be(5, 1), Be(1, 1), Be(10, 4), Text("smp", 8)})});
    f.Feed(again.Build(), 1'700'000'060'000);

    const OptionsSnapshot s = f.Snap();
    ASSERT_EQ(s.streams.size(), 1u);
    const OptionsStream& stream = s.streams[0];
    EXPECT_EQ(stream.key.version, 9);
    const OptionsTable* interfaces = TableOf(stream, OptionsTableKind::Interfaces);
    ASSERT_NE(interfaces, nullptr);
    ASSERT_EQ(interfaces->rows.size(), 2u);
    // Interface 7's row keeps firstMs from its first announcement but takes the newer name,
    // lastMs, and an announcement count of 2. Interface 9 was announced once, so its lastMs stays
    // at the first datagram.
    const OptionsRow& seven = interfaces->rows[0];
    EXPECT_EQ(seven.number, 7u);
    EXPECT_EQ(seven.name, "Gi0/0/1-new");
    EXPECT_EQ(seven.description, "uplink 2");
    EXPECT_EQ(seven.firstMs, 1'700'000'000'000);
    EXPECT_EQ(seven.lastMs, 1'700'000'060'000);
    EXPECT_EQ(seven.announcements, 2u);
    EXPECT_EQ(interfaces->rows[1].name, "Gi0/0/3");
    EXPECT_EQ(interfaces->rows[1].lastMs, 1'700'000'000'000);

    const OptionsTable* samplers = TableOf(stream, OptionsTableKind::Samplers);
    ASSERT_NE(samplers, nullptr);
    ASSERT_EQ(samplers->rows.size(), 1u);
    EXPECT_EQ(samplers->rows[0].number, 5u);
    EXPECT_EQ(samplers->rows[0].name, "smp");
    EXPECT_EQ(SamplingText(samplers->rows[0].sampling), "deterministic, 1 in 10");
    EXPECT_EQ(TableOf(stream, OptionsTableKind::Generic), nullptr);

    EXPECT_TRUE(f.tables.SamplerAnnounced(0, 5));
    EXPECT_FALSE(f.tables.SamplerAnnounced(0, 6));
    EXPECT_TRUE(f.tables.InterfaceNamed(0, 9));
    EXPECT_FALSE(f.tables.InterfaceNamed(0, 8));

    // The one value-text module names the numbers it knows, and only those.
    const AnnouncedNames* names = s.NamesOf(stream.key);
    ASSERT_NE(names, nullptr);
    DateTimeText text = UtcDateTimeText();
    const std::uint8_t seven4[] = {0, 0, 0, 7};
    const std::uint8_t eight2[] = {0, 8};
    const std::uint8_t five1[] = {5};
    // Each field is rendered with the element type that DescribeElement gives for its id, plus the
    // stream's announced names.
    const auto shown = [&](netflow::TemplateField field, std::span<const std::uint8_t> bytes) {
        return FieldValueText(field, netflow::DescribeElement(field.id, 0).type, bytes, text,
                              names);
    };
    // Elements 10 and 14 with value 7 get the interface name, and 8 has none, so it shows bare.
    // Element 48 with value 5 gets the sampler name, while element 7 (a port) gets no name even
    // for 7.
    EXPECT_EQ(shown({10, 4}, seven4), "7 (Gi0/0/1-new)");
    EXPECT_EQ(shown({14, 4}, seven4), "7 (Gi0/0/1-new)");
    EXPECT_EQ(shown({14, 2}, eight2), "8");
    EXPECT_EQ(shown({48, 1}, five1), "5 (smp)");
    const std::uint8_t seven2[] = {0, 7};
    EXPECT_EQ(shown({7, 2}, seven2), "7"); // a port names nothing
}

TEST(OptionsTables, IpfixScopesVrfsApplicationsAndOtherTemplatesAsGenericTables) {
    Feeder f;
    ExportBuilder b = ExportBuilder::Ipfix(1'700'000'000, 3);
    b.OptionsTemplate(400, {{10, 4}}, {{82, 8}, {83, 8}}); // interfaces by ingressInterface
    b.OptionsTemplate(401, {{302, 4}}, {{304, 2}, {305, 4}, {306, 4}}); // a selector
    b.OptionsTemplate(402, {{234, 4}}, {{236, 8}});                     // a VRF
    b.OptionsTemplate(403, {{95, 4}}, {{96, 8}, {94, 8}});              // an application
    b.OptionsTemplate(404, {{149, 4}}, {{41, 8}, {160, 8}});            // statistics: generic
    b.Data(400, {Record({Be(3, 4), Text("eth3", 8), Text("core", 8)})});
    // Selector 12 with values 1, 1 and 99, which the test expects to read as "deterministic, 1 in
    // 100".
    b.Data(401, {Record({Be(12, 4), Be(1, 2), Be(1, 4), Be(99, 4)})});
    b.Data(402, {Record({Be(20, 4), Text("red", 8)})});
    // The application id's four bytes are {3, 0, 0, 0x50}, the same bytes that NameOf is later
    // asked about.
    b.Data(403, {Record({Be(0x03000050, 4), Text("http", 8), Text("web", 8)})});
    b.Data(404, {Record({Be(3, 4), Be(1234, 8), Be(1'699'999'000'000, 8)})});
    f.Feed(b.Build(), 1'700'000'000'000, 4739);

    // The template is sent again with the data, and the test expects one row with two
    // announcements rather than a second row.
    ExportBuilder later = ExportBuilder::Ipfix(1'700'000'010, 3);
    later.OptionsTemplate(404, {{149, 4}}, {{41, 8}, {160, 8}});
    later.Data(404, {Record({Be(3, 4), Be(5678, 8), Be(1'699'999'000'000, 8)})});
    f.Feed(later.Build(), 1'700'000'010'000, 4739);

    const OptionsSnapshot s = f.Snap();
    ASSERT_EQ(s.streams.size(), 1u);
    const OptionsStream& stream = s.streams[0];
    ASSERT_EQ(stream.tables.size(), 5u);
    // The named kinds come in the order Interfaces, Samplers, Vrfs, Applications, then the generic
    // table.
    EXPECT_EQ(stream.tables[0].kind, OptionsTableKind::Interfaces); // named tables first
    EXPECT_EQ(stream.tables[0].rows.at(0).name, "eth3");
    EXPECT_EQ(stream.tables[0].rows.at(0).description, "core");
    const OptionsTable& samplers = stream.tables[1];
    EXPECT_EQ(samplers.kind, OptionsTableKind::Samplers);
    EXPECT_EQ(samplers.rows.at(0).number, 12u);
    EXPECT_EQ(SamplingText(samplers.rows.at(0).sampling), "deterministic, 1 in 100");
    EXPECT_TRUE(f.tables.SamplerAnnounced(0, 12));
    EXPECT_EQ(stream.tables[2].kind, OptionsTableKind::Vrfs);
    EXPECT_EQ(stream.tables[2].rows.at(0).name, "red");
    EXPECT_EQ(stream.tables[3].kind, OptionsTableKind::Applications);
    EXPECT_EQ(stream.tables[3].rows.at(0).name, "http");
    EXPECT_EQ(stream.tables[3].rows.at(0).description, "web");
    const OptionsTable& generic = stream.tables[4];
    EXPECT_EQ(generic.kind, OptionsTableKind::Generic);
    EXPECT_EQ(generic.templateId, 404);
    ASSERT_EQ(generic.rows.size(), 1u); // one scope value, announced twice
    EXPECT_EQ(generic.rows[0].announcements, 2u);
    EXPECT_EQ(generic.rows[0].lastMs, 1'700'000'010'000);
    ASSERT_TRUE(generic.rows[0].layout);
    // 20 bytes is the 4-byte scope plus two 8-byte fields. Byte 11 is the low byte of field 41's
    // big-endian value: 46 for 5678, the newer record, not 210 for 1234.
    ASSERT_EQ(generic.rows[0].record.size(), 20u);
    EXPECT_EQ(generic.rows[0].record[11], 5678 & 0xFF); // the newest record

    const AnnouncedNames& names = stream.names;
    EXPECT_EQ(names.vrfs.at(20), "red");
    const std::uint8_t app[] = {3, 0, 0, 0x50};
    EXPECT_EQ(names.NameOf({95, 4}, app), "http");
    EXPECT_EQ(names.interfaces.at(3), "eth3");
}

TEST(OptionsTables, StreamsApartRowsCappedAndAStartForgets) {
    Feeder f;
    const auto interfaceRecord = [](std::uint32_t index) {
        return Record({Be(index, 4), Text("x", 8), Text("", 8)});
    };
    ExportBuilder a = ExportBuilder::Ipfix(1'700'000'000, 1);
    a.OptionsTemplate(400, {{10, 4}}, {{82, 8}, {83, 8}});
    a.Data(400, {interfaceRecord(1)});
    f.Feed(a.Build(), 1000, 4739);
    // Same sender and port but observation domain 2, which is kept as a second stream with names
    // of its own.
    ExportBuilder other = ExportBuilder::Ipfix(1'700'000'000, 2);
    other.OptionsTemplate(400, {{10, 4}}, {{82, 8}, {83, 8}});
    other.Data(400, {interfaceRecord(2)});
    f.Feed(other.Build(), 1000, 4739);
    OptionsSnapshot s = f.Snap();
    ASSERT_EQ(s.streams.size(), 2u);
    EXPECT_TRUE(s.streams[0].names.interfaces.contains(1));
    EXPECT_FALSE(s.streams[0].names.interfaces.contains(2));
    EXPECT_EQ(s.streams[1].key.streamId, 2u);
    EXPECT_FALSE(f.tables.Snapshot(s)); // nothing new

    // Made-up scopes past the cap are not kept, and nothing breaks.
    std::uint32_t index = 100;
    // Only data for template 400 is sent, relying on the decoder keeping it from the first feed.
    // Batches of 50 new indices run past kMaxRows + 100, so the total row count must stop at the
    // cap, counted over every table of every stream.
    for (std::size_t sent = 0; sent < OptionsTables::kMaxRows + 100;) {
        ExportBuilder flood = ExportBuilder::Ipfix(1'700'000'000, 1);
        std::vector<WireBytes> records;
        for (int r = 0; r < 50; ++r, ++sent)
            records.push_back(interfaceRecord(index++));
        flood.Data(400, records);
        f.Feed(flood.Build(), 2000, 4739);
    }
    s = f.Snap();
    std::size_t rows = 0;
    for (const OptionsStream& stream : s.streams)
        for (const OptionsTable& t : stream.tables)
            rows += t.rows.size();
    EXPECT_EQ(rows, OptionsTables::kMaxRows);

    // Both the tables and the decoder start over. The snapshot reports a change and is left with
    // no streams.
    f.tables.Reset();
    f.decoder.Reset();
    EXPECT_TRUE(f.tables.Snapshot(s));
    EXPECT_TRUE(s.streams.empty());
}
