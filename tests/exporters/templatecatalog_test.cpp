// The catalog's bookkeeping, fed with decoded messages made by hand: what
// the decoder reports is tested with the decoder; here, what the catalog
// makes of it.
#include "exporters/templatecatalog.h"
#include "exporters/templatetext.h"
#include "netflow/messagedecoder.h"
#include "support/datagrambuilder.h"
#include "support/decodedmessages.h"
#include "support/utcdatetimetext.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Snapshot fills an out-parameter and returns whether anything changed, as the records test below
// shows. This helper drops that result and returns a fresh copy, so a test can read the contents
// in one expression.
CatalogSnapshot Snap(const TemplateCatalog& catalog) {
    CatalogSnapshot s;
    catalog.Snapshot(s);
    return s;
}

} // namespace

TEST(TemplateCatalog, CountsRefreshesRedefinitionsAndTheMedianInterval) {
    TemplateCatalog catalog;
    const auto first = Layout(256, kAddresses);
    // Both layouts have equal content in distinct objects, so the equality check further down
    // compares content, not identity.
    const auto same = Layout(256, kAddresses); // a new object with the same content
    const auto other = Layout(256, {{8, 4}, {12, 4}, {1, 8}});
    // Definitions 10 s, 20 s, then 60 s apart: median 20 s.
    catalog.Consume(Message(1'000'000).Define(first).m);
    // The event says Refreshed, and the message carries an equal layout.
    catalog.Consume(Message(1'010'000).Event(TemplateEventKind::Refreshed, 256, same).m);
    // Redefined replaces the definition and counts once. It does not count as a refresh.
    catalog.Consume(Message(1'030'000).Event(TemplateEventKind::Redefined, 256, other).m);
    catalog.Consume(Message(1'090'000).Event(TemplateEventKind::Refreshed, 256, other).m);

    const CatalogSnapshot s = Snap(catalog);
    ASSERT_EQ(s.streams.size(), 1u);
    EXPECT_EQ(StreamNodeText(s.streams[0].key), "192.0.2.1:4739, IPFIX, domain 1");
    ASSERT_EQ(s.streams[0].templates.size(), 1u);
    const CatalogTemplate& t = s.streams[0].templates[0];
    // The first definition is not a refresh. Only the two Refreshed events count, which gives 2.
    EXPECT_EQ(t.refreshes, 2u);
    EXPECT_EQ(t.redefinitions, 1u);
    // Times are in milliseconds. 1'000'000 ms is 1000 s, or 16 min 40 s after the epoch, which is
    // the FirstSeen cell checked below.
    EXPECT_EQ(t.firstSeenMs, 1'000'000);
    EXPECT_EQ(t.lastSeenMs, 1'090'000);
    ASSERT_TRUE(t.refreshIntervalMs);
    EXPECT_EQ(*t.refreshIntervalMs, 20'000);
    // The Refreshed event at the end carries `other`, so the definition in force is the one from
    // the redefinition.
    EXPECT_EQ(t.definition, other);

    DateTimeText text = UtcDateTimeText();
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::Fields, text), "3");
    // The record length is the sum of the field lengths of `other`: 4 + 4 + 8 = 16.
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::RecordLength, text), "16");
    // The cell shows whole seconds: 20'000 ms becomes "20".
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::RefreshInterval, text), "20");
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::FirstSeen, text), "1970-01-01 00:16:40");
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::State, text), "in use");
}

// Messages 1 and 5 share address, port, version and domain, so template 300 joins stream 0. Port
// 4740, v9 and domain 2 each open a new stream, which makes 4 in order of first appearance.
TEST(TemplateCatalog, StreamsAreTheExporterPortVersionAndDomain) {
    TemplateCatalog catalog;
    catalog.Consume(Message(1, 4739).Define(Layout(256, kAddresses)).m);
    catalog.Consume(Message(2, 4740).Define(Layout(256, kAddresses)).m);
    catalog.Consume(Message(3, 4739, 9).Define(Layout(256, kAddresses)).m);
    Message otherDomain(4, 4739);
    otherDomain.SetDomain(2);
    catalog.Consume(otherDomain.Define(Layout(256, kAddresses)).m);
    catalog.Consume(Message(5, 4739).Define(Layout(300, kAddresses)).m);

    const CatalogSnapshot s = Snap(catalog);
    ASSERT_EQ(s.streams.size(), 4u);
    // The third stream to appear is the v9 one. For v9 the domain is shown as a source ID.
    EXPECT_EQ(StreamNodeText(s.streams[2].key), "192.0.2.1:4739, v9, source 1");
    EXPECT_EQ(s.streams[0].templates.size(), 2u);
    // Port 4740 defined its 256 once. The 256 of other streams does not count toward its
    // refreshes.
    EXPECT_EQ(s.streams[1].templates[0].refreshes, 0u);
    // A message that defines nothing makes no stream.
    Message dataOnly(6, 5000);
    // Data on an unseen port with no definition leaves the stream list as it was.
    catalog.Consume(dataOnly.Data(Layout(256, kAddresses), 1).m);
    EXPECT_EQ(Snap(catalog).streams.size(), 4u);
}

TEST(TemplateCatalog, WithdrawalsAndRefusalsSetTheState) {
    TemplateCatalog catalog;
    // The fourth and fifth arguments mark an options template with one scope field. The Template
    // cell renders this as "257 options, 1 scope".
    const auto options = Layout(257, {{144, 4}, {34, 4}}, true, 1);
    Message m(1000);
    // One message defines three templates and refuses three. Refused IDs still get entries, kept
    // in the order they were first seen.
    m.Define(Layout(256, kAddresses))
        .Define(options)
        .Define(Layout(258, kAddresses))
        .Event(TemplateEventKind::Refused, 259, Layout(259, {{8, 0}}), RefusalReason::ZeroLength)
        .Event(TemplateEventKind::Refused, 12, {}, RefusalReason::IdBelow256)
        .Event(TemplateEventKind::Refused, 260, Layout(260, kAddresses),
               RefusalReason::ExporterCap);
    catalog.Consume(m.m);
    // A refused redefinition leaves the definition in force; one withdrawal
    // by ID, then every options template by the set's ID: what went is what
    // the store says went.
    catalog.Consume(Message(2000)
                        .Event(TemplateEventKind::Refused, 256, Layout(256, {{8, 0}}),
                               RefusalReason::ZeroLength)
                        .Withdraw(258, {258})
                        .Withdraw(3, {257}, true)
                        .m);

    const CatalogSnapshot s = Snap(catalog);
    ASSERT_EQ(s.streams.size(), 1u);
    const auto& t = s.streams[0].templates;
    // There are six entries: 256 to 258, then 259, 12 and 260 in the order they were reported.
    ASSERT_EQ(t.size(), 6u);
    DateTimeText text = UtcDateTimeText();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"256", "in use; a later definition refused: bad length: records of 0 bytes"},
        {"257 options, 1 scope", "withdrawn"},
        {"258", "withdrawn"},
        {"259", "refused: bad length: records of 0 bytes"},
        {"12", "refused: ID below 256"},
        {"260", "refused: the exporter's template cap"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Tags each failure with its row index, because the loop checks every row with the same
        // two expectations.
        SCOPED_TRACE(i);
        EXPECT_EQ(TemplateCellText(t[i], TemplateColumn::Template, text), expected[i].first);
        EXPECT_EQ(TemplateCellText(t[i], TemplateColumn::State, text), expected[i].second);
    }
    EXPECT_EQ(t[0].definition->Fields().size(), 2u); // still the one in force
    EXPECT_EQ(TemplateCellText(t[4], TemplateColumn::Fields, text), "");
    // A refused template keeps the layout it was refused with. kAddresses has two fields, as the
    // definition of 256 shows just above.
    EXPECT_EQ(TemplateCellText(t[5], TemplateColumn::Fields, text), "2");

    // Defined again after its withdrawal: in use, and a refresh.
    catalog.Consume(Message(3000).Define(Layout(258, kAddresses)).m);
    // A redefinition keeps the template in its first-seen slot, which is index 2.
    const CatalogTemplate again = Snap(catalog).streams[0].templates[2];
    EXPECT_EQ(again.state, TemplateState::InUse);
    // The new definition after the withdrawal counts as a refresh of the earlier one, not as a new
    // template.
    EXPECT_EQ(again.refreshes, 1u);
}

TEST(TemplateCatalog, KeepsRecordsOfTheSelectedTemplateOnly) {
    TemplateCatalog catalog;
    const auto a = Layout(256, kAddresses);
    const auto b = Layout(257, {{7, 2}});
    // Records sent before any Select are not kept, even for a template that is defined.
    catalog.Consume(Message(1).Define(a).Define(b).Data(a, 3).m);
    CatalogSnapshot s;
    catalog.Snapshot(s);
    EXPECT_FALSE(s.records); // nothing kept while nothing is selected

    // Select takes a stream index and a template ID: here the first stream and template 256.
    catalog.Select(0, 256);
    // The records of template 257 are skipped. The two of 256 are kept, with their bytes starting
    // at 10.
    catalog.Consume(Message(2).Data(b, 5).Data(a, 2, 10).m);
    Message otherPort(3, 4740);
    // Port 4740 is a second stream, so its 256 records are not the selected ones.
    catalog.Consume(otherPort.Define(a).Data(a, 4, 50).m);
    ASSERT_TRUE(catalog.Snapshot(s));
    ASSERT_TRUE(s.records);
    EXPECT_EQ(s.records->templateId, 256);
    ASSERT_EQ(s.records->records.size(), 2u);
    // A kAddresses record is 8 bytes. Record k of a Data call is filled with start + k, so the
    // second record is all 11.
    EXPECT_EQ(s.records->records[1], (std::vector<std::uint8_t>(8, 11)));
    // Snapshot returns false when nothing changed since the last call. The copy is then left as it
    // was.
    EXPECT_FALSE(catalog.Snapshot(s)); // nothing changed since

    // At most kMaxRecords, the newest last.
    for (int i = 0; i < 5; ++i)
        catalog.Consume(Message(4).Data(a, 250, static_cast<std::uint8_t>(i * 50)).m);
    catalog.Snapshot(s);
    ASSERT_EQ(s.records->records.size(), TemplateCatalog::kMaxRecords);
    // The last record of the last message is 200 + 249 = 449. As a byte that wraps to 449 − 256 =
    // 193.
    EXPECT_EQ(s.records->records.back()[0], 4 * 50 + 249 - 256);
    // 252 were dropped, so the oldest kept record is the 253rd. That is the first of the second
    // message, which is 50.
    EXPECT_EQ(s.records->records.front()[0], 1 * 50); // the 253rd of 1,252

    // A redefinition starts the records over: the old ones do not fit.
    const auto wider = Layout(256, {{8, 4}, {12, 4}, {7, 2}});
    // After the redefinition, old 8-byte records cannot be read with the wider layout. The records
    // restart, and the snapshot shows the new layout.
    catalog.Consume(Message(5).Event(TemplateEventKind::Redefined, 256, wider).Data(wider, 1).m);
    catalog.Snapshot(s);
    EXPECT_EQ(s.records->records.size(), 1u);
    EXPECT_EQ(s.records->layout, wider);

    // Clearing the selection also drops the records kept for it.
    catalog.ClearSelection();
    catalog.Snapshot(s);
    EXPECT_FALSE(s.records);
}

TEST(TemplateCatalog, ResetStartsOver) {
    TemplateCatalog catalog;
    catalog.Consume(Message(1).Define(Layout(256, kAddresses)).m);
    catalog.Select(0, 256);
    CatalogSnapshot s;
    catalog.Snapshot(s);
    const std::uint64_t run = s.run;
    // Reset empties the streams, ends the selection and changes the run number. The next Snapshot
    // therefore reports a change.
    catalog.Reset();
    EXPECT_TRUE(catalog.Snapshot(s));
    EXPECT_NE(s.run, run);
    EXPECT_TRUE(s.streams.empty());
    EXPECT_FALSE(s.records);

    // A record names its datagram by the number the message carries (the
    // listener's), not by how many messages the catalog saw.
    const auto layout = Layout(256, kAddresses);
    catalog.Consume(Message(2).Define(layout).m);
    // Reset dropped the selection, so the test selects again before any records are kept.
    catalog.Select(0, 256);
    Message data(3);
    data.Data(layout, 1);
    // The datagram number is overwritten after the message is built. The origin must take it from
    // the message.
    data.m.number = 7;
    catalog.Consume(data.m);
    catalog.Snapshot(s);
    ASSERT_TRUE(s.records);
    // A record origin is {datagram number, byte offset}. A hand-made message places its single
    // record at offset 0.
    EXPECT_EQ(s.records->origins, (std::vector<RecordOrigin>{{7, 0}}));
}

// ---- From datagrams made by hand, through the decoder the listener uses ----

namespace {

struct Decoded {
    netflow::MessageDecoder decoder;
    TemplateCatalog catalog;
    // The limits are passed to the decoder. The caps test uses them to get each kind of refusal.
    explicit Decoded(netflow::TemplateLimits limits = {}) : decoder(limits) {}
    void Feed(const WireBytes& datagram, std::uint16_t port = 4739, std::int64_t arrivalMs = 0) {
        catalog.Consume(decoder.Decode(datagram, {"192.0.2.1", port}, arrivalMs));
    }
    CatalogSnapshot Snapshot() const { return Snap(catalog); }
};

// "ID: state" of each template of `stream`, in the order first seen.
std::vector<std::string> States(const CatalogStream& stream) {
    // Using UTC keeps the date cells independent of the machine's time zone.
    DateTimeText text = UtcDateTimeText();
    std::vector<std::string> states;
    for (const CatalogTemplate& t : stream.templates)
        states.push_back(TemplateCellText(t, TemplateColumn::Template, text) + ": " +
                         TemplateCellText(t, TemplateColumn::State, text));
    return states;
}

} // namespace

TEST(TemplateCatalogFromDatagrams, ShowsEveryKindOfFieldAndRecordValue) {
    Decoded d;
    // IPFIX: an enterprise element, an unassigned IANA one, a variable-length
    // string, a 16-byte IPv6 address, a dateTimeMilliseconds and a
    // reduced-size octetDeltaCount; an options template with one scope.
    const std::vector<Field> flows = {{27, 16},     {7, 2},   {100, 2, 9}, {999, 1},
                                      {82, 0xFFFF}, {152, 8}, {1, 4},      {56, 6}};
    // Bytes are rendered by element type: hex for the unnamed ones, an escaped string for the
    // name, a date for the milliseconds (shown without the .123), and colon-separated bytes for
    // the MAC address.
    const WireBytes record = Record({Address("2001:db8::1"),
                                     Be(443, 2),
                                     Be(0xABCD, 2),
                                     Be(0x7F, 1),
                                     Variable({'e', 't', 'h', 0xFF}),
                                     Be(1'700'000'000'123, 8),
                                     Be(1500, 4),
                                     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}});
    d.Feed(ExportBuilder::Ipfix(1'700'000'000, 1)
               .Template(256, flows)
               .OptionsTemplate(257, {{144, 4}}, {{160, 8}})
               .Data(256, {record})
               .Build());
    // v9 from another port: a scope of type Interface.
    d.Feed(
        ExportBuilder::V9(1000, 1'700'000'000, 7).OptionsTemplate(300, {{2, 4}}, {{34, 4}}).Build(),
        2055);

    CatalogSnapshot s = d.Snapshot();
    ASSERT_EQ(s.streams.size(), 2u);
    EXPECT_EQ(States(s.streams[0]),
              (std::vector<std::string>{"256: in use", "257 options, 1 scope: in use"}));
    EXPECT_EQ(StreamNodeText(s.streams[1].key), "192.0.2.1:2055, v9, source 7");
    EXPECT_EQ(States(s.streams[1]), (std::vector<std::string>{"300 options, 1 scope: in use"}));
    const auto& v9Fields = s.streams[1].templates[0].definition->Fields();
    // The second argument of FieldParts is a zero-based index that is printed one-based. A scope
    // field is shown as "scope" with the name of its type.
    EXPECT_EQ(FieldNodeText(FieldParts(v9Fields[0], 0)),
              "1. scope Interface: element 2, 4 bytes, unsigned64");
    EXPECT_EQ(FieldNodeText(FieldParts(v9Fields[1], 1)),
              "2. samplingInterval: element 34, 4 bytes, unsigned32");
    DateTimeText text = UtcDateTimeText();
    EXPECT_EQ(TemplateCellText(s.streams[0].templates[0], TemplateColumn::RecordLength, text),
              "variable");

    // Records are kept from the selection on.
    d.catalog.Select(0, 256);
    d.Feed(ExportBuilder::Ipfix(1'700'000'001, 1).Data(256, {record, record}).Build());
    s = d.Snapshot();
    ASSERT_TRUE(s.records);
    const std::string row = "2001:db8::1,443,abcd,7f,eth\\xff,2023-11-14 22:13:20,1500,"
                            "00:11:22:33:44:55\r\n";
    // A CSV row uses CRLF endings. Unnamed elements take their e<enterprise>:id<id> form in the
    // header.
    EXPECT_EQ(TemplateRecordsCsv(*s.records, text),
              "sourceIPv6Address,sourceTransportPort,e9:id100,e0:id999,interfaceName,"
              "flowStartMilliseconds,octetDeltaCount,sourceMacAddress\r\n" +
                  row + row);
    // Each record knows its datagram, the third consumed, and where it starts
    // there: after the IPFIX header and the set header.
    const auto second = static_cast<std::uint32_t>(20 + record.size());
    EXPECT_EQ(s.records->origins, (std::vector<RecordOrigin>{{3, 20}, {3, second}}));
}

TEST(TemplateCatalogFromDatagrams, RefreshRedefinitionWithdrawalAndEachRefusal) {
    // The caps: at most 4 templates per exporter, 5 across all exporters, and 12 field specifiers
    // in all.
    Decoded d({.perExporter = 4, .total = 5, .totalFields = 12});
    const auto at = [](std::uint32_t second) {
        return ExportBuilder::Ipfix(second, 1);
    };
    // The export seconds are 1 s apart but the arrivals are 30 s apart. The interval checked at
    // the end is 30'000 ms, so the catalog times refreshes by arrival.
    d.Feed(at(1).Template(256, {{8, 4}, {12, 4}}).Build(), 4739, 1000);
    d.Feed(at(2).Template(256, {{8, 4}, {12, 4}}).Build(), 4739, 31'000);         // refresh
    d.Feed(at(3).Template(256, {{8, 4}, {12, 4}, {1, 4}}).Build(), 4739, 61'000); // redefined
    // Of these, only 259, 260 and 261 are kept. With 256 the exporter then has 4 templates, so 262
    // passes the per-exporter cap.
    d.Feed(at(4)
               .Template(200, {{8, 4}})                  // ID below 256
               .Template(257, {{8, 0}})                  // records of 0 bytes
               .Template(258, {{8, 40000}, {12, 40000}}) // longer than a message
               .OptionsTemplate(259, {{144, 4}}, {{34, 4}})
               .Template(260, {{8, 4}})
               .Template(261, {{8, 4}})
               .Template(262, {{8, 4}}) // the exporter's fifth
               .Build());
    // Port 4740 is a new exporter. Its 256 makes 5 templates in all, so 300 meets the cap across
    // all exporters.
    d.Feed(at(5).Template(256, {{8, 4}}).Template(300, {{8, 4}}).Build(), 4740); // in all
    // 8 field specifiers kept, 1 of them 260's: 6 more would make 13, above 12.
    d.Feed(at(6).Template(260, {{8, 4}, {12, 4}, {1, 4}, {2, 4}, {4, 1}, {5, 1}}).Build());
    // The first call withdraws 261 by ID. The second uses set ID 3 with the options flag, which
    // withdraws every options template and so 259.
    d.Feed(at(7).Withdraw(261).Withdraw(3, true).Build());

    const CatalogSnapshot s = d.Snapshot();
    ASSERT_EQ(s.streams.size(), 2u);
    EXPECT_EQ(States(s.streams[0]),
              (std::vector<std::string>{
                  "256: in use",
                  "200: refused: ID below 256",
                  "257: refused: bad length: records of 0 bytes",
                  "258: refused: bad length: records longer than a message",
                  "259 options, 1 scope: withdrawn",
                  "260: in use; a later definition refused: the field specifier cap",
                  "261: withdrawn",
                  "262: refused: the exporter's template cap",
              }));
    EXPECT_EQ(States(s.streams[1]), (std::vector<std::string>{
                                        "256: in use",
                                        "300: refused: the template cap of all exporters",
                                    }));
    const CatalogTemplate& t = s.streams[0].templates[0];
    // 256 was refreshed once, then redefined once, ending with three fields.
    EXPECT_EQ(t.refreshes, 1u);
    EXPECT_EQ(t.redefinitions, 1u);
    EXPECT_EQ(t.refreshIntervalMs, 30'000);
    EXPECT_EQ(t.definition->Fields().size(), 3u);
}

TEST(TemplateCatalogThreads, TheWindowReadsWhileTheListenerWrites) {
    // The listener's Consume against the window's Select, ClearSelection and
    // Snapshot: ThreadSanitizer (make check) watches the two.
    TemplateCatalog catalog;
    const auto layout = Layout(256, kAddresses);
    std::atomic<bool> done{false};
    // Every 16th message defines the layout, and each message carries 3 records. The record bytes
    // take the low byte of the message index.
    std::thread listener([&] {
        for (int i = 0; i < 20'000; ++i) {
            Message m(i);
            if (i % 16 == 0)
                m.Define(layout);
            catalog.Consume(m.Data(layout, 3, static_cast<std::uint8_t>(i)).m);
        }
        done = true;
    });
    CatalogSnapshot s;
    // Select, ClearSelection and Snapshot are mixed so the reads overlap the listener's writes in
    // every selection state.
    for (int i = 0; !done; ++i) {
        if (i % 3 == 0)
            catalog.Select(0, 256);
        else if (i % 7 == 0)
            catalog.ClearSelection();
        catalog.Snapshot(s);
        if (s.records) {
            // While records are being added, a snapshot must never show more than the cap.
            ASSERT_LE(s.records->records.size(), TemplateCatalog::kMaxRecords);
        }
    }
    listener.join();
    // Clearing first drops any records left from the listener's run. The next message's 2 records
    // are then the only ones.
    catalog.ClearSelection();
    catalog.Select(0, 256);
    catalog.Consume(Message(1).Data(layout, 2).m);
    catalog.Snapshot(s);
    ASSERT_EQ(s.streams.size(), 1u);
    // Definitions arrive at i = 0, 16, …, 19984: 1,250 in all. The first is not a refresh, which
    // leaves 1,249.
    EXPECT_EQ(s.streams[0].templates[0].refreshes, 20'000u / 16 - 1);
    ASSERT_TRUE(s.records);
    EXPECT_EQ(s.records->records.size(), 2u);
}
