// The catalog's bookkeeping, fed with decoded messages made by hand: what
// the decoder reports is tested with the decoder; here, what the catalog
// makes of it.
#include "exporters/templatecatalog.h"
#include "exporters/templatetext.h"
#include "support/decodedmessages.h"
#include "support/utcdatetimetext.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

CatalogSnapshot Snap(const TemplateCatalog& catalog) {
    CatalogSnapshot s;
    catalog.Snapshot(s);
    return s;
}

} // namespace

TEST(TemplateCatalog, CountsRefreshesRedefinitionsAndTheMedianInterval) {
    TemplateCatalog catalog;
    const auto first = Layout(256, kAddresses);
    const auto same = Layout(256, kAddresses); // a new object with the same content
    const auto other = Layout(256, {{8, 4}, {12, 4}, {1, 8}});
    // Definitions 10 s, 20 s, then 60 s apart: median 20 s.
    catalog.Consume(Message(1'000'000).Define(first).m);
    catalog.Consume(Message(1'010'000).Event(TemplateEventKind::Refreshed, 256, same).m);
    catalog.Consume(Message(1'030'000).Event(TemplateEventKind::Redefined, 256, other).m);
    catalog.Consume(Message(1'090'000).Event(TemplateEventKind::Refreshed, 256, other).m);

    const CatalogSnapshot s = Snap(catalog);
    ASSERT_EQ(s.streams.size(), 1u);
    EXPECT_EQ(StreamNodeText(s.streams[0].key), "192.0.2.1:4739, IPFIX, domain 1");
    ASSERT_EQ(s.streams[0].templates.size(), 1u);
    const CatalogTemplate& t = s.streams[0].templates[0];
    EXPECT_EQ(t.refreshes, 2u);
    EXPECT_EQ(t.redefinitions, 1u);
    EXPECT_EQ(t.firstSeenMs, 1'000'000);
    EXPECT_EQ(t.lastSeenMs, 1'090'000);
    ASSERT_TRUE(t.refreshIntervalMs);
    EXPECT_EQ(*t.refreshIntervalMs, 20'000);
    EXPECT_EQ(t.definition, other);

    DateTimeText text = UtcDateTimeText();
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::Fields, text), "3");
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::RecordLength, text), "16");
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::RefreshInterval, text), "20");
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::FirstSeen, text), "1970-01-01 00:16:40");
    EXPECT_EQ(TemplateCellText(t, TemplateColumn::State, text), "in use");
}

TEST(TemplateCatalog, StreamsAreTheExporterPortVersionAndDomain) {
    TemplateCatalog catalog;
    catalog.Consume(Message(1, 4739).Define(Layout(256, kAddresses)).m);
    catalog.Consume(Message(2, 4740).Define(Layout(256, kAddresses)).m);
    catalog.Consume(Message(3, 4739, 9).Define(Layout(256, kAddresses)).m);
    Message otherDomain(4, 4739);
    otherDomain.m.header.domain = 2;
    catalog.Consume(otherDomain.Define(Layout(256, kAddresses)).m);
    catalog.Consume(Message(5, 4739).Define(Layout(300, kAddresses)).m);

    const CatalogSnapshot s = Snap(catalog);
    ASSERT_EQ(s.streams.size(), 4u);
    EXPECT_EQ(StreamNodeText(s.streams[2].key), "192.0.2.1:4739, v9, source 1");
    EXPECT_EQ(s.streams[0].templates.size(), 2u);
    EXPECT_EQ(s.streams[1].templates[0].refreshes, 0u);
    // A message that defines nothing makes no stream.
    Message dataOnly(6, 5000);
    catalog.Consume(dataOnly.Data(Layout(256, kAddresses), 1).m);
    EXPECT_EQ(Snap(catalog).streams.size(), 4u);
}

TEST(TemplateCatalog, WithdrawalsAndRefusalsSetTheState) {
    TemplateCatalog catalog;
    const auto options = Layout(257, {{144, 4}, {34, 4}}, true, 1);
    Message m(1000);
    m.Define(Layout(256, kAddresses))
        .Define(options)
        .Define(Layout(258, kAddresses))
        .Event(TemplateEventKind::Refused, 259, Layout(259, {{8, 0}}), RefusalReason::ZeroLength)
        .Event(TemplateEventKind::Refused, 12, {}, RefusalReason::IdBelow256)
        .Event(TemplateEventKind::Refused, 260, Layout(260, kAddresses),
               RefusalReason::ExporterCap);
    catalog.Consume(m.m);
    // A refused redefinition leaves the definition in force; one withdrawal
    // by ID, then every options template by the set's ID.
    catalog.Consume(Message(2000)
                        .Event(TemplateEventKind::Refused, 256, Layout(256, {{8, 0}}),
                               RefusalReason::ZeroLength)
                        .Event(TemplateEventKind::Withdrawn, 258)
                        .Event(TemplateEventKind::Withdrawn, 3)
                        .m);

    const CatalogSnapshot s = Snap(catalog);
    ASSERT_EQ(s.streams.size(), 1u);
    const auto& t = s.streams[0].templates;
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
        SCOPED_TRACE(i);
        EXPECT_EQ(TemplateCellText(t[i], TemplateColumn::Template, text), expected[i].first);
        EXPECT_EQ(TemplateCellText(t[i], TemplateColumn::State, text), expected[i].second);
    }
    EXPECT_EQ(t[0].definition->Fields().size(), 2u); // still the one in force
    EXPECT_EQ(TemplateCellText(t[4], TemplateColumn::Fields, text), "");
    EXPECT_EQ(TemplateCellText(t[5], TemplateColumn::Fields, text), "2");

    // Defined again after its withdrawal: in use, and a refresh.
    catalog.Consume(Message(3000).Define(Layout(258, kAddresses)).m);
    const CatalogTemplate again = Snap(catalog).streams[0].templates[2];
    EXPECT_EQ(again.state, TemplateState::InUse);
    EXPECT_EQ(again.refreshes, 1u);
}

TEST(TemplateCatalog, KeepsRecordsOfTheSelectedTemplateOnly) {
    TemplateCatalog catalog;
    const auto a = Layout(256, kAddresses);
    const auto b = Layout(257, {{7, 2}});
    catalog.Consume(Message(1).Define(a).Define(b).Data(a, 3).m);
    CatalogSnapshot s;
    catalog.Snapshot(s);
    EXPECT_FALSE(s.records); // nothing kept while nothing is selected

    catalog.Select(0, 256);
    catalog.Consume(Message(2).Data(b, 5).Data(a, 2, 10).m);
    Message otherPort(3, 4740);
    catalog.Consume(otherPort.Define(a).Data(a, 4, 50).m);
    ASSERT_TRUE(catalog.Snapshot(s));
    ASSERT_TRUE(s.records);
    EXPECT_EQ(s.records->templateId, 256);
    ASSERT_EQ(s.records->records.size(), 2u);
    EXPECT_EQ(s.records->records[1], (std::vector<std::uint8_t>(8, 11)));
    EXPECT_FALSE(catalog.Snapshot(s)); // nothing changed since

    // At most kMaxRecords, the newest last.
    for (int i = 0; i < 5; ++i)
        catalog.Consume(Message(4).Data(a, 250, static_cast<std::uint8_t>(i * 50)).m);
    catalog.Snapshot(s);
    ASSERT_EQ(s.records->records.size(), TemplateCatalog::kMaxRecords);
    EXPECT_EQ(s.records->records.back()[0], 4 * 50 + 249 - 256);
    EXPECT_EQ(s.records->records.front()[0], 1 * 50); // the 253rd of 1,252

    // A redefinition starts the records over: the old ones do not fit.
    const auto wider = Layout(256, {{8, 4}, {12, 4}, {7, 2}});
    catalog.Consume(Message(5).Event(TemplateEventKind::Redefined, 256, wider).Data(wider, 1).m);
    catalog.Snapshot(s);
    EXPECT_EQ(s.records->records.size(), 1u);
    EXPECT_EQ(s.records->layout, wider);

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
    catalog.Reset();
    EXPECT_TRUE(catalog.Snapshot(s));
    EXPECT_NE(s.run, run);
    EXPECT_TRUE(s.streams.empty());
    EXPECT_FALSE(s.records);
}
