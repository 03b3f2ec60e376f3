// The sFlow checks against hand-made agents: each fault gives exactly its
// codes, and the same agent without the fault gives none.
#include "findings/findingchecks.h"
#include "findings/findingtext.h"
#include "netflow/messagedecoder.h"
#include "support/sflowbuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Check lets each datagram arrive one second after the one before, starting at kT0 + 1000 ms.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// A clean sFlow agent; `patch` puts one fault into it.
struct Agent {
    // What datagram `i` (from 1) and its samples look like; a fault changes it.
    std::function<void(int i, SflowDatagramPlan&, std::vector<SflowSamplePlan>&)> patch;
    int datagrams = 20;

    // Datagram n holds flow samples 2n - 1 and 2n at 1 in 256, each pool being its sequence times
    // 256, so the pool grows by the rate per sample; datagram 3 holds samples 5 and 6 with pools
    // 1280 and 1536. Every fifth datagram adds a counters sample numbered n / 5.
    std::vector<WireBytes> Build() const {
        std::vector<WireBytes> out;
        for (int i = 1; i <= datagrams; ++i) {
            const auto n = static_cast<std::uint32_t>(i);
            std::vector<SflowSamplePlan> samples(2);
            for (std::uint32_t k = 0; k < 2; ++k) {
                SflowSamplePlan& s = samples[k];
                s.sequence = 2 * n - 1 + k;
                s.rate = 256;
                s.pool = s.sequence * 256;
                s.records = {SflowRawHeader(
                    1, 1000, EthernetFrame(0x0800, Ipv4Packet("10.0.0.1", "10.0.0.2", 6, 1, 2)))};
            }
            if (i % 5 == 0) {
                SflowSamplePlan& counters = samples.emplace_back();
                counters.counters = true;
                counters.sequence = n / 5;
                counters.records = {SflowInterfaceCounters(3, n, n)};
            }
            SflowDatagramPlan plan;
            plan.sequence = n;
            plan.uptimeMs = 60'000 + n * 1000;
            // The patch runs before the sample plans are built, so whatever it changes in them
            // ends up on the wire.
            if (patch)
                patch(i, plan, samples);
            for (const SflowSamplePlan& s : samples)
                plan.samples.push_back(s.Build());
            out.push_back(plan.Build());
        }
        return out;
    }
};

// Runs the listener's path of decode, accounting and checks, with sFlow decoding turned on, for
// datagrams sent from one address and port.
std::vector<Finding> Check(const std::vector<WireBytes>& datagrams) {
    netflow::MessageDecoder decoder;
    decoder.SetSflow(true);
    ExporterAccounting accounting;
    FindingLog log;
    FindingChecks checks(log, accounting);
    std::int64_t at = kT0;
    for (const WireBytes& d : datagrams) {
        const netflow::DecodedMessage& m = decoder.Decode(d, {"198.51.100.7", 40000}, at += 1000);
        accounting.Consume(m);
        checks.Consume(m);
    }
    return log.Snapshot();
}

std::set<std::string> Codes(const std::vector<Finding>& findings) {
    std::set<std::string> codes;
    for (const Finding& f : findings)
        codes.insert(std::string(InfoOf(f.code).code));
    return codes;
}

// The record lengths of one raw header record, for a fault to change.
WireBytes RawHeader(std::uint32_t frameLength) {
    // A raw header record whose stated frame length can be set apart from the frame it carries, so
    // a header longer than its frame can be made.
    return SflowRawHeader(1, frameLength,
                          EthernetFrame(0x0800, Ipv4Packet("10.0.0.1", "10.0.0.2", 6, 1, 2)));
}

TEST(SflowChecks, EachFaultGivesExactlyItsCodesAndTheCleanAgentNone) {
    struct Case {
        const char* name;
        Agent agent;
        std::set<std::string> codes;
        std::string sentence; // of one of the findings
    };
    // Wraps `change` so that it applies only to the datagram numbered `datagram`, counting from 1.
    const auto at = [](int datagram, auto change) {
        return [=](int i, SflowDatagramPlan& plan, std::vector<SflowSamplePlan>& samples) {
            if (i == datagram)
                change(plan, samples);
        };
    };
    const Case cases[] = {
        {"record length past its sample",
         {at(3,
             [](SflowDatagramPlan&, std::vector<SflowSamplePlan>& s) {
                 // The record states 8 bytes more than its sample has.
                 WireBytes& r = s[0].records[0];
                 // The length field counts the record minus its 8-byte type and length words, so
                 // it would normally hold size - 8; adding 8 overstates the record by 8 bytes.
                 const WireBytes length = Be(r.size() - 8 + 8, 4);
                 std::copy(length.begin(), length.end(), r.begin() + 4);
             })},
         {"sflow-length-overrun"},
         "a record's length runs past its sample, or is too short for its format"},
        {"sample length past the datagram",
         {at(3,
             [](SflowDatagramPlan&, std::vector<SflowSamplePlan>& s) {
                 // Datagram 3 has no counters sample, so s[1] is the last sample, and stating 16
                 // bytes more than its body runs past the datagram's end.
                 s[1].length = static_cast<long>(s[1].Build().size()) - 8 + 16;
             })},
         {"sflow-length-overrun"},
         "a sample's length runs past the datagram, or leaves no room for its fields"},
        {"sample count above the samples held",
         {at(4,
             [](SflowDatagramPlan& plan, std::vector<SflowSamplePlan>&) { plan.sampleCount = 3; })},
         {"sflow-sample-count"},
         "the datagram says 3 samples but holds 2"},
        {"record count above the records held",
         {at(4, [](SflowDatagramPlan&, std::vector<SflowSamplePlan>& s) { s[0].recordCount = 2; })},
         {"sflow-sample-count"},
         "a sample says 2 records but holds 1"},
        {"header longer than its frame",
         {at(2, [](SflowDatagramPlan&,
                   std::vector<SflowSamplePlan>& s) { s[1].records = {RawHeader(40)}; })},
         {"sflow-header-length"},
         "a sampled header is 42 bytes, longer than the frame's 40"},
        {"sampling rate 0",
         {at(6, [](SflowDatagramPlan&, std::vector<SflowSamplePlan>& s) { s[0].rate = 0; })},
         {"sflow-sampling-rate-zero"},
         "a flow sample of source 3 has a sampling rate of 0"},
        {"sample pool standing still",
         {[](int, SflowDatagramPlan&, std::vector<SflowSamplePlan>& s) {
             // Every pool is fixed at 5000, so it grows by nothing from one sample to the next.
             for (SflowSamplePlan& sample : s)
                 sample.pool = 5000;
         }},
         {"sflow-sample-pool"},
         "source 3's sample pool grew by 0 over 1 sample at 1 in 256, less than the sampling "
         "rate per sample"},
        {"sample pool growing by a quarter of the rate",
         {[](int, SflowDatagramPlan&, std::vector<SflowSamplePlan>& s) {
             // A quarter of the rate: over 16 samples the pool grows 16 × 64 = 1024 where 16 × 256
             // = 4096 would be expected.
             for (SflowSamplePlan& sample : s)
                 sample.pool = sample.sequence * 64;
         }},
         {"sflow-sample-pool"},
         "source 3's sample pool grew by 1024 over 16 samples at 1 in 256, less than the sampling "
         "rate per sample"},
        {"datagram sequence counting samples",
         {[](int i, SflowDatagramPlan& plan, std::vector<SflowSamplePlan>&) {
             // Samples sent before this datagram, plus 1.
             plan.sequence = static_cast<std::uint32_t>(1 + 2 * (i - 1) + (i - 1) / 5);
         }},
         {"sequence-unit", "missed"},
         "the datagram sequence number counts samples instead of datagrams (10 datagrams in a "
         "row)"},
        {"agent restart: sequence back to 1",
         {[](int i, SflowDatagramPlan& plan, std::vector<SflowSamplePlan>&) {
             // From datagram 11 on, the sequence starts again at 1 although each datagram still
             // arrives a second after the last.
             if (i > 10)
                 plan.sequence = static_cast<std::uint32_t>(i - 10);
         }},
         {"restart"},
         "the stream restarted: its sequence number went far back or further ahead than the "
         "exporter could send, or its uptime dropped"},
        {"a datagram lost",
         {[](int i, SflowDatagramPlan& plan, std::vector<SflowSamplePlan>&) {
             // From datagram 11 on, the sequence is one ahead, so it jumps from 10 to 12 and one
             // number is never seen.
             if (i > 10)
                 plan.sequence = static_cast<std::uint32_t>(i + 1);
         }},
         {"missed"},
         "the sequence numbers say 1 datagram never arrived; this computer's socket dropped 0 "
         "datagrams since start"},
    };
    // The agent without faults gives no finding.
    EXPECT_EQ(Codes(Check(Agent{}.Build())), std::set<std::string>{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<WireBytes> datagrams = c.agent.Build();
        const std::vector<Finding> findings = Check(datagrams);
        EXPECT_EQ(Codes(findings), c.codes);
        // Needed before the failure message below, which reads the first sentence.
        ASSERT_FALSE(findings.empty());
        std::set<std::string> sentences;
        for (const Finding& f : findings) {
            sentences.insert(FindingSentence(f, 0));
            ASSERT_GE(f.exampleDatagram, 1u);
            // Each example points into the datagram it names, counting from 1.
            EXPECT_LT(f.exampleOffset, datagrams.at(f.exampleDatagram - 1).size());
            EXPECT_TRUE(f.stream.sflow);
            EXPECT_EQ(f.stream.address, "192.0.2.10");
        }
        EXPECT_TRUE(sentences.contains(c.sentence)) << *sentences.begin();
    }
}

} // namespace
