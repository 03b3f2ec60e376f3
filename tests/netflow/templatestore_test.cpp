#include "netflow/templatestore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using netflow::FlowTemplate;
using netflow::TemplateField;
using netflow::TemplateStore;
using Outcome = TemplateStore::Outcome;

namespace {

FlowTemplate Layout(std::uint16_t id, std::size_t fields = 2, bool options = false) {
    return FlowTemplate(id, options, std::vector<TemplateField>(fields, TemplateField{8, 4}));
}

} // namespace

TEST(TemplateStore, CapsNewTemplatesPerExporterAndInTotalButLetsThemBeRedefined) {
    TemplateStore store({.perExporter = 3, .total = 5, .totalFields = 100});
    for (std::uint16_t id = 256; id < 259; ++id)
        EXPECT_EQ(store.Define("192.0.2.1", 10, id % 2, Layout(id)), Outcome::Added);
    // The exporter's cap counts all its domains and versions.
    EXPECT_EQ(store.Define("192.0.2.1", 9, 7, Layout(300)), Outcome::Refused);
    EXPECT_EQ(store.Define("192.0.2.1", 10, 0, Layout(256, 4)), Outcome::Replaced);
    EXPECT_EQ(store.Define("192.0.2.2", 10, 0, Layout(256)), Outcome::Added);
    EXPECT_EQ(store.Define("192.0.2.3", 10, 0, Layout(256)), Outcome::Added);
    EXPECT_EQ(store.Define("192.0.2.4", 10, 0, Layout(256)), Outcome::Refused); // total
    EXPECT_EQ(store.TemplateCount(), 5u);
    EXPECT_EQ(store.FieldCount(), 12u);

    // A withdrawal frees room; withdrawing the last template of a domain
    // forgets the domain.
    store.Withdraw("192.0.2.3", 10, 0, 256, false);
    EXPECT_EQ(store.Find("192.0.2.3", 10, 0), nullptr);
    EXPECT_EQ(store.Define("192.0.2.4", 10, 0, Layout(256)), Outcome::Added);

    // Field specifiers are capped as well, also when redefining.
    EXPECT_EQ(store.Define("192.0.2.4", 10, 0, Layout(256, 95)), Outcome::Refused);
    EXPECT_EQ(store.Define("192.0.2.4", 10, 0, Layout(256, 90)), Outcome::Replaced);
    EXPECT_EQ(store.FieldCount(), 100u);
}

TEST(TemplateStore, WithdrawsOneTemplateOrAllOfAKindAndRefusesBadDefinitions) {
    TemplateStore store;
    store.Define("a", 10, 1, Layout(256));
    store.Define("a", 10, 1, Layout(257));
    store.Define("a", 10, 1, Layout(300, 2, true));
    store.Define("a", 10, 2, Layout(256));
    store.Withdraw("a", 10, 1, 2, false); // every template, options kept
    ASSERT_NE(store.Find("a", 10, 1), nullptr);
    EXPECT_EQ(store.Find("a", 10, 1)->templates.size(), 1u);
    EXPECT_EQ(store.Find("a", 10, 1)->templates.count(300), 1u);
    EXPECT_EQ(store.Find("a", 10, 2)->templates.size(), 1u) << "another domain is untouched";
    store.Withdraw("a", 10, 1, 3, true);
    EXPECT_EQ(store.Find("a", 10, 1), nullptr);
    EXPECT_EQ(store.TemplateCount(), 1u);

    EXPECT_EQ(store.Define("a", 10, 1, Layout(255)), Outcome::Refused); // reserved ID
    EXPECT_EQ(store.Define("a", 10, 1, Layout(256, 0)), Outcome::Refused);
    EXPECT_EQ(store.Define("a", 10, 1, FlowTemplate(256, false, {{1, 0}, {2, 0}})),
              Outcome::Refused); // record length 0
    // The longest record a v9 message can carry after its 20-byte header and
    // a set header, and one byte more.
    EXPECT_EQ(store.Define("a", 9, 1, FlowTemplate(256, false, {{1, 65511}})), Outcome::Added);
    EXPECT_EQ(store.Define("a", 9, 1, FlowTemplate(257, false, {{1, 65512}})), Outcome::Refused);

    store.Clear();
    EXPECT_EQ(store.TemplateCount(), 0u);
    EXPECT_EQ(store.Find("a", 10, 2), nullptr);
}
