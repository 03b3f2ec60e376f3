/*
 * Tests TemplateStore, which holds templates per stream number, in a domain made when its first
 * template arrives and dropped when its last is withdrawn. The store caps templates per exporter,
 * templates in total and field specifiers in total, and refuses malformed definitions with a
 * reason. Define reports whether a template is new, changed, the same again or refused. The
 * helpers derive stream numbers the way the decoder would, so tests pass exporters, versions and
 * domains instead.
 */
#include "netflow/templatestore.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using netflow::ExporterId;
using netflow::RefusalReason;
using netflow::TemplateEventKind;
using netflow::TemplateField;
using netflow::TemplateStore;

namespace {

const ExporterId kA{"192.0.2.1", 4739};

// The store is keyed on stream numbers, given here as the decoder gives them.
netflow::StreamKey KeyOf(ExporterId exporter, std::uint16_t version, std::uint32_t domain) {
    return {exporter.addressBytes, exporter.port, version, domain};
}
// The StreamIdentities is static and shared by every test here, so a given exporter, version and
// domain always maps to the same number across tests and stores.
netflow::StreamId IdOf(ExporterId exporter, std::uint16_t version, std::uint32_t domain) {
    static netflow::StreamIdentities streams;
    return streams.Identify(KeyOf(exporter, version, domain));
}

// Template `id` of `fields` fields of 4 bytes (or of `length` bytes each).
TemplateStore::Defined Define(TemplateStore& store, ExporterId exporter, std::uint16_t version,
                              std::uint32_t domain, std::uint16_t id, std::size_t fields = 2,
                              bool options = false, std::uint16_t length = 4) {
    // Every field gets element ID 8 and the same length; only the count and the length vary
    // between tests.
    const std::vector<TemplateField> specifiers(fields, TemplateField{8, length});
    return store.Define(IdOf(exporter, version, domain), KeyOf(exporter, version, domain), id,
                        options, specifiers);
}

const TemplateStore::Domain* Find(const TemplateStore& store, ExporterId exporter,
                                  std::uint16_t version, std::uint32_t domain) {
    return store.Find(IdOf(exporter, version, domain));
}

std::vector<std::uint16_t> Withdraw(TemplateStore& store, ExporterId exporter,
                                    std::uint16_t version, std::uint32_t domain, std::uint16_t id,
                                    bool options) {
    std::vector<std::uint16_t> withdrawn;
    // Withdraw reports both a count and the IDs, and the helper checks they agree. Sorting makes
    // the comparison independent of the order the store lists them in.
    const std::size_t count =
        store.Withdraw(IdOf(exporter, version, domain), id, options, withdrawn);
    EXPECT_EQ(count, withdrawn.size());
    std::sort(withdrawn.begin(), withdrawn.end());
    return withdrawn;
}

using Ids = std::vector<std::uint16_t>;

TemplateEventKind Kind(const TemplateStore::Defined& d) {
    return d.kind;
}

} // namespace

TEST(TemplateStore, CapsNewTemplatesPerExporterAndInTotalButLetsThemBeRedefined) {
    // Room for 3 templates per exporter and 5 in total, with at most 100 field specifiers across
    // the store.
    TemplateStore store({.perExporter = 3, .total = 5, .totalFields = 100});
    // IDs 256, 257 and 258 land in domains 0, 1 and 0, so the exporter's three templates span two
    // domains.
    for (std::uint16_t id = 256; id < 259; ++id)
        EXPECT_EQ(Kind(Define(store, kA, 10, id % 2, id)), TemplateEventKind::Defined);
    // The exporter's cap counts all its domains and versions, but not its
    // host's other export processes.
    EXPECT_EQ(Define(store, kA, 9, 7, 300).refusal, RefusalReason::ExporterCap);
    // The same host on port 4740 is another exporter with its own count, though it still uses the
    // fourth of the five slots in total.
    EXPECT_EQ(Kind(Define(store, {"192.0.2.1", 4740}, 10, 0, 256)), TemplateEventKind::Defined);
    // Changing 256 from 2 fields to 4 is a redefinition and uses no new slot; sending the same 4
    // again is a refresh.
    EXPECT_EQ(Kind(Define(store, kA, 10, 0, 256, 4)), TemplateEventKind::Redefined);
    EXPECT_EQ(Kind(Define(store, kA, 10, 0, 256, 4)), TemplateEventKind::Refreshed);
    EXPECT_EQ(Kind(Define(store, {"192.0.2.3", 1}, 10, 0, 256)), TemplateEventKind::Defined);
    EXPECT_EQ(Define(store, {"192.0.2.4", 1}, 10, 0, 256).refusal, RefusalReason::TotalCap);
    EXPECT_EQ(store.TemplateCount(), 5u);
    // Fields in force: 4 for the redefined 256 and 2 each for the other four templates, 4 + 2 × 4
    // = 12.
    EXPECT_EQ(store.FieldCount(), 12u);

    // A withdrawal frees room; withdrawing the last template of a domain
    // forgets the domain.
    EXPECT_EQ(Withdraw(store, {"192.0.2.3", 1}, 10, 0, 256, false), Ids{256});
    EXPECT_EQ(Find(store, {"192.0.2.3", 1}, 10, 0), nullptr);
    EXPECT_EQ(Kind(Define(store, {"192.0.2.4", 1}, 10, 0, 256)), TemplateEventKind::Defined);

    // Field specifiers are capped as well, also when redefining.
    EXPECT_EQ(Define(store, {"192.0.2.4", 1}, 10, 0, 256, 95).refusal, RefusalReason::FieldCap);
    EXPECT_EQ(Kind(Define(store, {"192.0.2.4", 1}, 10, 0, 256, 90)), TemplateEventKind::Redefined);
    EXPECT_EQ(store.FieldCount(), 100u);
}

TEST(TemplateStore, ARedefinitionLeavesTheOldTemplateWholeForItsHolders) {
    TemplateStore store;
    // SharedTemplate holders keep the definition they took, so data decoded with the old template
    // stays consistent after a redefinition.
    const netflow::SharedTemplate old = Define(store, kA, 10, 1, 256, 2).definition;
    const netflow::SharedTemplate now = Define(store, kA, 10, 1, 256, 5).definition;
    EXPECT_EQ(old->Fields().size(), 2u);
    EXPECT_EQ(now->Fields().size(), 5u);
    EXPECT_EQ(Find(store, kA, 10, 1)->templates.at(256), now);
    // A refresh keeps the very template in force.
    EXPECT_EQ(Define(store, kA, 10, 1, 256, 5).definition, now);
}

TEST(TemplateStore, WithdrawsOneTemplateOrAllOfAKindAndRefusesBadDefinitions) {
    TemplateStore store;
    Define(store, kA, 10, 1, 256);
    Define(store, kA, 10, 1, 257);
    Define(store, kA, 10, 1, 300, 2, true);
    Define(store, kA, 10, 2, 256);
    // Withdrawing ID 2 takes every non-options template of the domain and ID 3 every options
    // template, each leaving the other kind and other domains alone.
    EXPECT_EQ(Withdraw(store, kA, 10, 1, 2, false), (Ids{256, 257})); // options kept
    ASSERT_NE(Find(store, kA, 10, 1), nullptr);
    EXPECT_EQ(Find(store, kA, 10, 1)->templates.size(), 1u);
    EXPECT_EQ(Find(store, kA, 10, 1)->templates.count(300), 1u);
    EXPECT_EQ(Find(store, kA, 10, 2)->templates.size(), 1u) << "another domain is untouched";
    EXPECT_EQ(Withdraw(store, kA, 10, 1, 3, true), Ids{300});
    EXPECT_EQ(Find(store, kA, 10, 1), nullptr);
    // Withdrawing an absent ID removes nothing and reports no IDs.
    EXPECT_EQ(Withdraw(store, kA, 10, 1, 400, false), Ids{});
    // Only domain 2's template 256 remains.
    EXPECT_EQ(store.TemplateCount(), 1u);

    struct Refused {
        const char* name;
        std::uint16_t version;
        std::uint16_t id;
        std::size_t fields;
        std::uint16_t length;
        RefusalReason reason;
    };
    // The longest record a v9 message can carry is 65,511 bytes after its
    // 20-byte header and a set header.
    const Refused refused[] = {
        {"reserved ID", 10, 255, 2, 4, RefusalReason::IdBelow256},
        {"no fields", 10, 256, 0, 4, RefusalReason::ZeroLength},
        {"fields of 0 bytes", 10, 256, 2, 0, RefusalReason::ZeroLength},
        {"longer than a v9 message", 9, 257, 1, 65512, RefusalReason::TooLong},
    };
    // Every definition here is refused for the reason given, and none counts toward the caps.
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        const TemplateStore::Defined d =
            Define(store, kA, r.version, 1, r.id, r.fields, false, r.length);
        EXPECT_EQ(d.kind, TemplateEventKind::Refused);
        EXPECT_EQ(d.refusal, r.reason);
    }
    // One field of exactly 65,511 bytes fits a v9 message and is accepted, while 65,512 was
    // refused above.
    EXPECT_EQ(Kind(Define(store, kA, 9, 1, 256, 1, false, 65511)), TemplateEventKind::Defined);

    // Clear drops every domain and resets the counts.
    store.Clear();
    EXPECT_EQ(store.TemplateCount(), 0u);
    EXPECT_EQ(Find(store, kA, 10, 2), nullptr);
}
