// nfsim's --fault options: each makes the finding of its name, in every
// protocol where it can be made, and nfsim without faults makes none.
#include "findings/findingstreams.h"
#include "nfsimexport.h"
#include "nfsimgenerator.h"
#include "nfsimoptions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The codes the checks give for `count` datagrams of nfsim, one made every
// 100 ms, sent as nfsim sends them with `network`'s --skip, --reorder and
// --duplicate: a held-back datagram goes after the next one sent.
std::set<std::string> CodesOf(NfsimProtocol protocol, NfsimFaultSet faults,
                              const NfsimOptions& network = {}, int count = 60) {
    NfsimGenerator generator(7);
    NfsimTemplatedEncoder encoder(protocol, faults);
    findingtest::Listening listening;
    std::vector<std::uint8_t> v5(NfsimGenerator::kMaxDatagramBytes);
    std::vector<std::uint8_t> out(NfsimTemplatedEncoder::kMaxBytes);
    std::vector<std::uint8_t> held;
    const std::int64_t startMs = 1'700'000'000'000;
    for (int i = 0; i < count; ++i) {
        const std::int64_t elapsedMs = 100 * i;
        const std::int64_t nowMs = startMs + elapsedMs;
        std::size_t length = generator.Next(v5.data(), 30, elapsedMs, nowMs * 1'000'000);
        std::span<const std::uint8_t> datagram;
        if (protocol == NfsimProtocol::V5) {
            length = ApplyV5Faults(v5.data(), length, faults, i);
            datagram = std::span(v5.data(), length);
        } else {
            datagram = std::span(out.data(), encoder.Encode(v5.data(), length, out.data()));
        }
        const auto feed = [&](std::span<const std::uint8_t> bytes) {
            listening.Feed(bytes, 4000, nowMs + 3, "127.0.0.1");
        };
        switch (FaultFor(network, i)) {
        case NfsimFault::Skip:
            continue;
        case NfsimFault::Reorder:
            held.assign(datagram.begin(), datagram.end());
            continue;
        case NfsimFault::Duplicate:
            feed(datagram);
            [[fallthrough]];
        case NfsimFault::None:
            feed(datagram);
            if (!held.empty())
                feed(held);
            held.clear();
        }
    }
    std::set<std::string> codes;
    for (const Finding& f : listening.log.Snapshot())
        codes.insert(std::string(InfoOf(f.code).code));
    return codes;
}

TEST(NfsimFaults, EachFaultMakesItsFindingAndNoFaultNone) {
    for (NfsimProtocol protocol : {NfsimProtocol::V5, NfsimProtocol::V9, NfsimProtocol::Ipfix}) {
        SCOPED_TRACE(static_cast<int>(protocol));
        EXPECT_EQ(CodesOf(protocol, 0), std::set<std::string>{});
        for (int f = 0; f < kNfsimExportFaults; ++f) {
            const auto fault = static_cast<NfsimExportFault>(f);
            if (!FaultFits(fault, protocol))
                continue;
            std::string expected(NfsimExportFaultName(fault));
            if (fault == NfsimExportFault::V9CountFlowSets)
                expected = "v9-count-mismatch";
            SCOPED_TRACE(expected);
            const std::set<std::string> codes = CodesOf(protocol, NfsimFaultSet{1} << f);
            EXPECT_TRUE(codes.contains(expected));
            // The fault's own finding, and at most what it brings with it:
            // v9 records counted by the sequence look like missed datagrams.
            std::set<std::string> allowed{expected, "missed"};
            for (const std::string& code : codes)
                EXPECT_TRUE(allowed.contains(code)) << code;
        }
    }
}

// Reordered and duplicated datagrams lose nothing: no finding. Skipped ones
// are missed.
TEST(NfsimFaults, ReorderingAndDuplicatesAloneGiveNoFinding) {
    NfsimOptions late;
    late.reorderEvery = 40;
    late.duplicateEvery = 90;
    NfsimOptions lost = late;
    lost.skipEvery = 150;
    for (NfsimProtocol protocol : {NfsimProtocol::V5, NfsimProtocol::V9, NfsimProtocol::Ipfix}) {
        SCOPED_TRACE(static_cast<int>(protocol));
        EXPECT_EQ(CodesOf(protocol, 0, late, 400), std::set<std::string>{});
        EXPECT_EQ(CodesOf(protocol, 0, lost, 400), std::set<std::string>{"missed"});
    }
}

} // namespace
