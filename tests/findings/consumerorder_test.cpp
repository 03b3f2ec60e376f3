// Every consumer keys on the decoder's stream number, so none depends on
// the order the listener calls them in: the accounting, the checks and the
// template catalog give the same figures whichever goes first.
#include "exporters/templatecatalog.h"
#include "findingstreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace findingtest;

namespace {

struct Arrival {
    const Sent* sent;
    std::string address;
    std::uint16_t port;
};

// Several senders interleaved: a v5 exporter that loses a datagram and
// restarts, a v9 one, and an IPFIX one over IPv6 that withdraws all its
// templates and loses records, beside one on IPv4 whose address bytes
// begin as the IPv6 one's do.
std::vector<Arrival> Interleaved(const std::vector<SentStream>& streams) {
    const std::pair<std::string, std::uint16_t> senders[] = {
        {"192.0.2.9", 2055}, {"192.0.2.9", 2056}, {"c000:209::1", 4739}, {"192.0.2.9", 4739}};
    std::vector<Arrival> out;
    for (std::size_t i = 0;; ++i) {
        bool any = false;
        for (std::size_t s = 0; s < streams.size(); ++s)
            if (i < streams[s].size()) {
                out.push_back({&streams[s][i], senders[s].first, senders[s].second});
                any = true;
            }
        if (!any)
            return out;
    }
}

std::vector<SentStream> Streams() {
    SentStream v5 = V5Stream(20, [](int i, WireBytes& b, std::int64_t&) {
        if (i >= 12) { // restarted: uptime and sequence from zero again
            SetBe(b, 4, 1000 * static_cast<std::uint64_t>(i - 12) + 5000, 4);
            SetBe(b, 16, 30 * static_cast<std::uint64_t>(i - 12), 4);
        }
    });
    v5.erase(v5.begin() + 5);
    Templated v9;
    v9.version = 9;
    Templated withdrawing;
    withdrawing.after = [](int i, ExportBuilder& b) {
        if (i == 12)
            b.Withdraw(2);
    };
    SentStream ipfixV6 = TemplatedStream(withdrawing);
    ipfixV6.erase(ipfixV6.begin() + 7);
    return {v5, TemplatedStream(v9), ipfixV6, TemplatedStream(Templated{})};
}

std::string Text(const StreamKey& k) {
    return k.address + ":" + std::to_string(k.port) + "/" + std::to_string(k.version) + "/" +
           std::to_string(k.streamId);
}

// What each consumer ends with, as text to compare whole.
struct Outcome {
    std::vector<std::string> findings, streams, templates;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome Listen(bool accountingFirst) {
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    FindingLog log;
    FindingChecks checks{log, accounting};
    TemplateCatalog catalog;
    std::vector<netflow::MessageConsumer*> consumers = {&accounting, &checks, &catalog};
    if (!accountingFirst)
        std::reverse(consumers.begin(), consumers.end());
    const std::vector<SentStream> streams = Streams();
    for (const Arrival& a : Interleaved(streams)) {
        const netflow::DecodedMessage& message =
            decoder.Decode(a.sent->bytes, {a.address, a.port}, a.sent->arrivalMs);
        for (netflow::MessageConsumer* consumer : consumers)
            consumer->Consume(message);
    }

    Outcome out;
    for (const Finding& f : log.Snapshot())
        out.findings.push_back(Text(f.stream) + " " + std::to_string(static_cast<int>(f.code)) +
                               " x" + std::to_string(f.count) + " #" +
                               std::to_string(f.exampleDatagram) + " " +
                               std::to_string(f.figures[0]));
    for (const StreamFigures& s : accounting.Snapshot(0).streams)
        out.streams.push_back(Text(s.key) + " " + std::to_string(s.datagrams) + " missed " +
                              std::to_string(s.missed) + " restarts " + std::to_string(s.restarts));
    CatalogSnapshot catalogued;
    catalog.Snapshot(catalogued);
    for (const CatalogStream& s : catalogued.streams)
        for (const CatalogTemplate& t : s.templates)
            out.templates.push_back(Text(s.key) + " " + std::to_string(t.id) + " " +
                                    std::to_string(static_cast<int>(t.state)) + " " +
                                    std::to_string(t.refreshes));
    return out;
}

} // namespace

TEST(ConsumerOrder, TheAccountingChecksAndCatalogAgreeInEitherOrder) {
    const Outcome accountingFirst = Listen(true);
    const Outcome accountingLast = Listen(false);
    EXPECT_EQ(accountingFirst.findings, accountingLast.findings);
    EXPECT_EQ(accountingFirst.streams, accountingLast.streams);
    EXPECT_EQ(accountingFirst.templates, accountingLast.templates);

    // The run shows what it was built to: four streams, the v5 loss and
    // restart, and the IPv6 exporter's withdrawal of all.
    ASSERT_EQ(accountingFirst.streams.size(), 4u);
    EXPECT_EQ(accountingFirst.streams[0], "192.0.2.9:2055/5/0 19 missed 30 restarts 1");
    EXPECT_EQ(accountingFirst.streams[2].rfind("c000:209::1:4739/10/7 19 missed 5 ", 0), 0u)
        << accountingFirst.streams[2];
    EXPECT_EQ(accountingFirst.streams[3].rfind("192.0.2.9:4739/10/7 20 missed 0 ", 0), 0u)
        << accountingFirst.streams[3];
    const auto has = [&](const std::string& prefix, FindingCode code) {
        return std::any_of(
            accountingFirst.findings.begin(), accountingFirst.findings.end(),
            [&](const std::string& f) {
                return f.rfind(prefix + " " + std::to_string(static_cast<int>(code)) + " ", 0) == 0;
            });
    };
    EXPECT_TRUE(has("192.0.2.9:2055/5/0", FindingCode::Restart));
    EXPECT_TRUE(has("192.0.2.9:2055/5/0", FindingCode::Missed));
    EXPECT_TRUE(has("c000:209::1:4739/10/7", FindingCode::WithdrawalOverUdp));
    EXPECT_FALSE(has("192.0.2.9:4739/10/7", FindingCode::WithdrawalOverUdp));
    const auto state = [](TemplateState t) {
        return std::to_string(static_cast<int>(t));
    };
    EXPECT_EQ(accountingFirst.templates,
              (std::vector<std::string>{
                  "192.0.2.9:2056/9/7 256 " + state(TemplateState::InUse) + " 1",
                  "c000:209::1:4739/10/7 256 " + state(TemplateState::Withdrawn) + " 1",
                  "192.0.2.9:4739/10/7 256 " + state(TemplateState::InUse) + " 1",
              }));
}
