/*
 * Feeds built sFlow v5 datagrams through a MessageDecoder into ExporterAccounting and checks the
 * exporter-table cell texts for the single stream that results. Agent bundles the decoder and the
 * accounting. Its Send decodes one datagram as if it came from a fixed address at a given port and
 * arrival time. Its Cell snapshots the accounting and renders one column in UTC. The tests cover
 * how loss splits into datagrams and samples missed on the way versus samples the agent dropped,
 * and when a falling sequence or uptime counts as a restart.
 */
#include "exporters/exporteraccounting.h"
#include "exporters/exportertable.h"
#include "netflow/messagedecoder.h"
#include "support/sflowbuilder.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <string>
#include <vector>

namespace {

// Base arrival time in milliseconds; every Send and Snapshot time is an offset from it.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// A flow sample of ifIndex `source` with its sequence, rate and drops.
WireBytes Flow(std::uint32_t source, std::uint32_t sequence, std::uint32_t drops,
               std::uint32_t rate = 256) {
    SflowSamplePlan s;
    s.sourceIndex = source;
    s.sequence = sequence;
    s.rate = rate;
    // The pool grows in step with the sample sequence at the given rate, e.g. sequence 3 at rate
    // 256 gives a pool of 768.
    s.pool = sequence * rate;
    s.drops = drops;
    s.records = {SflowSampledIp("10.0.0.1", "10.0.0.2", 100, 17, 1, 2)};
    return s.Build();
}

// A counter sample carrying one generic interface counters record for the same ifIndex it is
// sampled from.
WireBytes Counters(std::uint32_t source, std::uint32_t sequence) {
    SflowSamplePlan s;
    s.counters = true;
    s.sourceIndex = source;
    s.sequence = sequence;
    s.records = {SflowInterfaceCounters(source, 1, 2)};
    return s.Build();
}

WireBytes Datagram(std::uint32_t sequence, std::uint32_t uptimeMs, std::vector<WireBytes> samples) {
    SflowDatagramPlan plan;
    plan.sequence = sequence;
    plan.uptimeMs = uptimeMs;
    plan.samples = std::move(samples);
    return plan.Build();
}

struct Agent {
    // sFlow decoding is switched on before any datagram is decoded.
    Agent() { decoder.SetSflow(true); }
    void Send(const WireBytes& datagram, std::uint16_t port, std::int64_t atMs) {
        // Datagrams are counted in the order they are sent, since each sequence number is judged
        // against those before it.
        accounting.Count(decoder.Decode(datagram, {"198.51.100.7", port}, atMs));
    }
    std::string Cell(ExporterColumn column) {
        // The snapshot time is fixed, so every call renders the same state; exactly one stream is
        // expected even though two source ports were used.
        const ExporterSnapshot snapshot = accounting.Snapshot(kT0 + 60'000);
        EXPECT_EQ(snapshot.streams.size(), 1u);
        DateTimeText text(DateTimeSettings{}, QTimeZone::utc());
        return ExporterCellText(snapshot.streams.at(0), column, text);
    }
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
};

TEST(SflowAccounting, SplitsLossOnTheWayFromTheAgentsOwnDropsPerSource) {
    Agent agent;
    // From two source ports: one agent. Datagram 3 is lost with flow sample
    // 4 of ifIndex 3; sample 5 never left the agent (its drops counter rose).
    agent.Send(Datagram(1, 10'000, {Flow(3, 1, 10), Flow(3, 2, 10), Counters(3, 1)}), 40000, kT0);
    // A different source port, yet still counted in the same agent stream.
    agent.Send(Datagram(2, 11'000, {Flow(3, 3, 15), Flow(4, 1, 0, 1024)}), 40001, kT0 + 1000);
    // Datagram 3 is skipped, so one datagram is missed. The ifIndex 3 samples jump from 3 to 6,
    // leaving samples 4 and 5 as the 2 missed. Its drops counter went from 10 to 25, giving 15
    // dropped; ifIndex 4 went from 0 to 3.
    agent.Send(Datagram(4, 13'000, {Flow(3, 6, 25), Counters(3, 2), Flow(4, 2, 3, 1024)}), 40000,
               kT0 + 3000);

    EXPECT_EQ(agent.Cell(ExporterColumn::Exporter), "192.0.2.10");
    EXPECT_EQ(agent.Cell(ExporterColumn::Version), "sFlow v5");
    EXPECT_EQ(agent.Cell(ExporterColumn::Stream), "sub-agent 0");
    EXPECT_EQ(agent.Cell(ExporterColumn::Datagrams), "3");
    // Six flow samples (four of ifIndex 3, two of ifIndex 4); counter samples are not counted as
    // records.
    EXPECT_EQ(agent.Cell(ExporterColumn::Records), "6"); // flow samples
    EXPECT_EQ(agent.Cell(ExporterColumn::Missed), "1 datagram, 2 samples");
    EXPECT_EQ(agent.Cell(ExporterColumn::AgentDrops), "18"); // 15 by ifIndex 3, 3 by ifIndex 4
    // With sources at different rates, the cell spans the lowest to the highest.
    EXPECT_EQ(agent.Cell(ExporterColumn::Sampling), "1 in 256 to 1 in 1024");
    EXPECT_EQ(agent.Cell(ExporterColumn::ClockOffset), ""); // an agent sends no clock
    EXPECT_EQ(agent.Cell(ExporterColumn::Restarts), "0");
    // SflowSourcesDetail lists each source in ifIndex order, with its own rate, sample counts,
    // misses and agent drops.
    const ExporterSnapshot snapshot = agent.accounting.Snapshot(kT0);
    EXPECT_EQ(SflowSourcesDetail(snapshot.streams.at(0)),
              "ifIndex 3: 1 in 256, 4 flow samples, 2 counter samples, 2 missed, 15 dropped by the "
              "agent\n"
              "ifIndex 4: 1 in 1024, 2 flow samples, 0 counter samples, 0 missed, 3 dropped by the "
              "agent");
}

// Each case sends five datagrams in order, then one with the case's sequence and uptime, then one
// that continues both by one. Only the clean twin keeps both the sequence (6) and the uptime
// (above 105000 ms) rising, so only it counts no restart. In no case may any datagram count as
// missed or out of order.
TEST(SflowAccounting, SequenceBackTo1OrUptimeFallingIsARestartThatInventsNoLoss) {
    struct Case {
        const char* name;
        std::uint32_t sequenceAfter;
        std::uint32_t uptimeAfter;
        const char* restarts;
    };
    const Case cases[] = {
        {"sequence back to 1", 1, 200'000, "1"},
        {"uptime falling", 1, 1'000, "1"},
        {"uptime falling, sequence on", 6, 1'000, "1"},
        {"clean twin: on as before", 6, 200'000, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Agent agent;
        // Sequences 1 to 5, uptimes 101000 to 105000 ms, flow sample sequences 11 to 15.
        for (std::uint32_t i = 1; i <= 5; ++i)
            agent.Send(Datagram(i, 100'000 + i * 1000, {Flow(3, 10 + i, 0)}), 40000,
                       kT0 + i * 1000);
        // Sample sequence numbers start over too, after a restart.
        const std::uint32_t sample = c.restarts[0] == '1' ? 1 : 16;
        // Restart cases start the flow sample sequence again at 1; the clean twin carries on at 16
        // after 15, so no sample looks missed.
        agent.Send(Datagram(c.sequenceAfter, c.uptimeAfter, {Flow(3, sample, 0)}), 40000,
                   kT0 + 7000);
        // The follow-up continues both sequences by one and must be taken as in order against the
        // new numbers.
        agent.Send(Datagram(c.sequenceAfter + 1, c.uptimeAfter + 1000, {Flow(3, sample + 1, 0)}),
                   40000, kT0 + 8000);
        EXPECT_EQ(agent.Cell(ExporterColumn::Restarts), c.restarts);
        EXPECT_EQ(agent.Cell(ExporterColumn::Missed), "0 datagrams");
        EXPECT_EQ(agent.Cell(ExporterColumn::OutOfOrder), "0");
    }
}

} // namespace
