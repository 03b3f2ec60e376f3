#include "exporters/exportertimeline.h"
#include "exporters/ratetable.h"
#include "netflow/messagedecoder.h"
#include "support/datagrambuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::int64_t kStartMs = 1'700'000'000'000; // second 1'700'000'000

// The listener's order: decoded once, counted, then the timeline.
struct Listener {
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    ExporterTimeline timeline{accounting};

    void Receive(const WireBytes& datagram, std::int64_t arrivalMs) {
        const netflow::DecodedMessage& m = decoder.Decode(datagram, {"192.0.2.1", 2055}, arrivalMs);
        accounting.Consume(m);
        timeline.Consume(m);
    }
};

// A v5 datagram of 30 records whose clock says `exportSecond` (0: the
// arrival's second).
struct V5At {
    std::int64_t arrivalMs;
    std::uint32_t sequence;
    std::uint32_t uptimeMs = 1'000'000;
    std::uint32_t exportSecond = 0;
};

RateBucket Bucket(std::uint32_t records, std::uint32_t datagrams, std::int32_t missed = 0,
                  std::int32_t clockOffsetMs = RateBucket::kNoClock) {
    return {records, datagrams, missed, 0, clockOffsetMs};
}

struct Case {
    const char* name;
    std::vector<V5At> datagrams;
    std::vector<RateBucket> buckets; // from second 1'700'000'000
    std::vector<TimelineMarker> markers;
};

// The exporter's clock agrees with the arrival to the second, so each
// bucket's offset is the arrival's milliseconds within it.
TEST(ExporterTimeline, CountsEachSecondsArrivalsGapsAndRestarts) {
    const std::vector<Case> cases = {
        {"steady",
         {{kStartMs, 0}, {kStartMs + 400, 30}, {kStartMs + 1200, 60}},
         {Bucket(60, 2, 0, 400), Bucket(30, 1, 0, 200)},
         {}},
        // Sequence 30 never arrives: 30 records missed in the second the
        // next datagram shows the gap; an idle second in between stays zero.
        {"gap",
         {{kStartMs, 0}, {kStartMs + 2000, 60}},
         {Bucket(30, 1, 0, 0), Bucket(0, 0), Bucket(30, 1, 30, 0)},
         {}},
        // The missing datagram comes late: the missed count gives it back.
        {"late fill",
         {{kStartMs, 0}, {kStartMs + 100, 60}, {kStartMs + 1100, 30}},
         {Bucket(60, 2, 30, 100), Bucket(30, 1, -30, 100)},
         {}},
        // A burst of 100 datagrams within one second, then a quiet one.
        {"burst",
         [] {
             std::vector<V5At> d;
             for (std::uint32_t i = 0; i < 100; ++i)
                 d.push_back({kStartMs + 3 * i, 30 * i});
             d.push_back({kStartMs + 1000, 3000});
             return d;
         }(),
         {Bucket(3000, 100, 0, 297), Bucket(30, 1, 0, 0)},
         {}},
        // Uptime falls from 1000 s to 5 s: a restart, marked where it came;
        // its sequence numbers start again without counting a gap.
        {"restart",
         {{kStartMs, 100},
          {kStartMs + 1500, 130},
          {kStartMs + 2500, 0, 5'000},
          {kStartMs + 2600, 30, 5'100}},
         {Bucket(30, 1, 0, 0), Bucket(30, 1, 0, 500), Bucket(60, 2, 0, 600)},
         {{kStartMs + 2500, "restart"}}},
        // The exporter's clock runs two seconds behind.
        {"clock behind",
         {{kStartMs + 250, 0, 1'000'000, 1'699'999'998}},
         {Bucket(30, 1, 0, 2250)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        for (const V5At& d : c.datagrams) {
            V5 v;
            v.count = 30;
            v.sequence = d.sequence;
            v.uptimeMs = d.uptimeMs;
            v.unixSecs = d.exportSecond != 0 ? d.exportSecond
                                             : static_cast<std::uint32_t>(d.arrivalMs / 1000);
            listener.Receive(v.Build(), d.arrivalMs);
        }
        const std::optional<StreamTimeline> t = listener.timeline.Stream(0);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->FirstSecond(), kStartMs / 1000);
        EXPECT_EQ(t->BucketSeconds(), 1);
        EXPECT_EQ(t->Buckets(), c.buckets);
        EXPECT_EQ(t->Markers(), c.markers);
        EXPECT_FALSE(listener.timeline.Stream(1).has_value());
    }
}

TEST(ExporterTimeline, AgentDropsAreTheRiseOfTheExportersNotSentTotal) {
    Listener listener;
    const auto send = [&](std::int64_t ms, std::uint32_t sequence, std::uint64_t notSent) {
        listener.Receive(ExportBuilder::Ipfix(1'700'000'000, 7)
                             .Sequence(sequence)
                             .OptionsTemplate(300, {{149, 4}}, {{166, 8}})
                             .Data(300, {Record({Be(1, 4), Be(notSent, 8)})})
                             .Build(),
                         ms);
    };
    send(kStartMs, 0, 500);        // what was lost before we listened
    send(kStartMs + 10, 1, 520);   // 20 more
    send(kStartMs + 1000, 2, 525); // 5 more
    send(kStartMs + 2000, 3, 7);   // the exporter's counter started again
    const std::optional<StreamTimeline> t = listener.timeline.Stream(0);
    ASSERT_TRUE(t.has_value());
    std::vector<std::uint32_t> drops;
    for (const RateBucket& b : t->Buckets())
        drops.push_back(b.agentDrops);
    EXPECT_EQ(drops, (std::vector<std::uint32_t>{20, 5, 7}));
}

TEST(ExporterTimeline, HostDropsAreCountedInTheSecondTheyWereRead) {
    ExporterAccounting accounting;
    ExporterTimeline timeline(accounting);
    timeline.NoteHostDrops(kStartMs, 0);        // nothing yet: no bucket
    timeline.NoteHostDrops(kStartMs + 900, -1); // the system does not say
    EXPECT_TRUE(timeline.HostDrops().Empty());
    timeline.NoteHostDrops(kStartMs + 1000, 4);
    timeline.NoteHostDrops(kStartMs + 1500, 6);
    timeline.NoteHostDrops(kStartMs + 3000, 6);
    const StreamTimeline t = timeline.HostDrops();
    EXPECT_EQ(t.FirstSecond(), kStartMs / 1000 + 1);
    ASSERT_EQ(t.Buckets().size(), 3u);
    EXPECT_EQ(t.Buckets()[0].agentDrops, 6u);
    EXPECT_EQ(t.Buckets()[1].agentDrops, 0u);
    EXPECT_EQ(t.Buckets()[2].agentDrops, 0u);
    timeline.Reset();
    EXPECT_TRUE(timeline.HostDrops().Empty());
}

// A run longer than the buckets hold keeps all of it, coarser.
TEST(StreamTimeline, ALongRunMergesNeighboursAndKeepsEveryCount) {
    StreamTimeline t;
    const std::int64_t seconds = StreamTimeline::kBuckets * 2 + 10; // past two widths
    for (std::int64_t s = 0; s < seconds; ++s)
        t.Add(kStartMs + s * 1000, static_cast<std::uint32_t>(s % 7), 1, 0, 0,
              static_cast<std::int32_t>(s));
    EXPECT_EQ(t.BucketSeconds(), 4);
    EXPECT_LE(t.Buckets().size(), StreamTimeline::kBuckets);
    EXPECT_LE(t.Buckets().capacity(), StreamTimeline::kBuckets);
    EXPECT_EQ(t.FirstSecond(), kStartMs / 1000);
    std::uint64_t records = 0;
    std::uint64_t datagrams = 0;
    for (const RateBucket& b : t.Buckets()) {
        records += b.records;
        datagrams += b.datagrams;
    }
    std::uint64_t expected = 0;
    for (std::int64_t s = 0; s < seconds; ++s)
        expected += static_cast<std::uint64_t>(s % 7);
    EXPECT_EQ(records, expected);
    EXPECT_EQ(datagrams, static_cast<std::uint64_t>(seconds));
    // Each bucket's clock is that of its last second.
    EXPECT_EQ(t.Buckets()[0].clockOffsetMs, 3);
    EXPECT_EQ(t.Buckets()[1].datagrams, 4u);
    EXPECT_EQ(t.Buckets().back().clockOffsetMs, seconds - 1);
}

TEST(StreamTimeline, MarkersBeyondTheMostAreCountedOnly) {
    StreamTimeline t;
    for (std::size_t i = 0; i < StreamTimeline::kMaxMarkers + 3; ++i)
        t.Mark(kStartMs, "restart");
    EXPECT_EQ(t.Markers().size(), StreamTimeline::kMaxMarkers);
    EXPECT_EQ(t.MarkersLeftOut(), 3u);
}

TEST(RatesCsv, WritesOneLinePerBucketWithItsMarkersAndThisComputersDrops) {
    RateSeries stream;
    stream.key = {"192.0.2.1", 2055, 5, true, 0};
    stream.timeline.Add(kStartMs + 100, 30, 1, 0, 0, 100);
    stream.timeline.Add(kStartMs + 2100, 60, 2, 30, 0, -1500);
    stream.timeline.Mark(kStartMs + 2100, "restart");
    stream.timeline.Mark(kStartMs + 2200, "v5-sequence-gap");
    RateSeries host;
    host.thisComputer = true;
    host.timeline.Add(kStartMs + 1000, 0, 0, 0, 3);
    RateSeries wide; // a long run: buckets of two seconds show means
    wide.key = {"2001:db8::1", 4739, 10, true, 7};
    wide.timeline.Add(kStartMs, 3, 1, 0, 0);
    for (std::size_t s = 0; s < StreamTimeline::kBuckets; ++s)
        wide.timeline.Add(kStartMs + 1000 + static_cast<std::int64_t>(s) * 1000, 0, 0, 0, 0);
    const std::string csv = RatesCsv({stream, host, wide});
    const std::string expectedStart =
        "time_utc,unix_time,seconds,exporter,version,stream,records_per_s,datagrams_per_s,"
        "missed_per_s,agent_drops_per_s,host_drops_per_s,clock_offset_ms,markers\n"
        "2023-11-14 22:13:20Z,1700000000,1,192.0.2.1:2055,v5,engine 0/0,30,1,0,0,,100,\n"
        "2023-11-14 22:13:21Z,1700000001,1,192.0.2.1:2055,v5,engine 0/0,0,0,0,0,,,\n"
        "2023-11-14 22:13:22Z,1700000002,1,192.0.2.1:2055,v5,engine 0/0,60,2,30,0,,-1500,"
        "restart v5-sequence-gap\n"
        "2023-11-14 22:13:21Z,1700000001,1,this computer,,,,,,,3,,\n"
        "2023-11-14 22:13:20Z,1700000000,2,[2001:db8::1]:4739,IPFIX,domain 7,1.5,0.5,0,0,,,\n";
    EXPECT_EQ(csv.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(RateRows({stream, host, wide}).size(), 3u + 1u + StreamTimeline::kBuckets / 2 + 1);
}

} // namespace
