/*
 * Tests of exporter accounting: hand-built NetFlow v5, v9 and IPFIX datagrams go through a
 * MessageDecoder, the decoded results go into ExporterAccounting, and the per-stream figures of a
 * snapshot are checked. The Accounting helper follows the listener's order of calls, decode first
 * and count second, so the decoder's template state settles how later datagrams of the same
 * exporter are read. Cases cover sequence gaps, late and duplicate datagrams, restarts, unknown
 * templates, sampling from options records, malformed kinds, clock offsets, record rates and the
 * limit on tracked streams. Each test builds a fresh Accounting, so nothing carries over between
 * them.
 */
#include "exporters/exporteraccounting.h"
#include "exporters/samplingtext.h"
#include "netflow/messagedecoder.h"
#include "support/datagrambuilder.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace {

using Bytes = WireBytes;

// The listener's accounting: each datagram decoded once, then counted.
struct Accounting {
    // Keys the decode by address and port; the decoder's result is the only thing counted, so
    // templates learned in earlier calls decide what this datagram's sets mean.
    void Count(const Bytes& datagram, std::string_view address, std::uint16_t port,
               std::int64_t arrivalMs) {
        counted.Count(decoder.Decode(datagram, {address, port}, arrivalMs));
    }
    // nowMs is the end of the rate window, so the same counts can give different records per
    // second at different times.
    ExporterSnapshot Snapshot(std::int64_t nowMs) const { return counted.Snapshot(nowMs); }
    // Both members are cleared, so no stream row and no template survives; the clock test expects
    // an empty snapshot afterwards.
    void Reset() {
        counted.Reset();
        decoder.Reset();
    }
    netflow::MessageDecoder decoder;
    ExporterAccounting counted;
};

// Thirty zero records unless told otherwise.
V5 Thirty() {
    V5 v;
    v.count = 30;
    return v;
}

// A negative count leaves the builder's own header count; any other value is written as given,
// even when it does not match the sets that follow, as in the malformed test.
ExportBuilder V9(std::uint32_t sequence, int count, std::uint32_t sourceId = 1,
                 std::uint32_t uptimeMs = 1'000'000, std::uint32_t unixSecs = 1'700'000'000) {
    ExportBuilder b = ExportBuilder::V9(uptimeMs, unixSecs, sourceId).Sequence(sequence);
    if (count >= 0)
        b.Count(static_cast<std::uint16_t>(count));
    return b;
}

// Export time is fixed and the domain defaults to 7, so every datagram built here with default
// arguments falls on one stream.
ExportBuilder Ipfix(std::uint32_t sequence, std::uint32_t domain = 7) {
    return ExportBuilder::Ipfix(1'700'000'000, domain).Sequence(sequence);
}

struct Sent {
    Bytes bytes;
    std::uint16_t port = 2055;
    std::int64_t arrivalMs = 1'700'000'000'000;
};

// What one stream's row must show.
struct Expected {
    // Index into snapshot.streams, not a key, so each case also fixes the order of the rows.
    std::size_t row;
    std::uint64_t datagrams;
    std::uint64_t records;
    std::uint64_t missed;
    std::uint64_t outOfOrder;
    std::uint64_t restarts;
};

struct Case {
    std::string name;
    std::vector<Sent> datagrams;
    std::size_t rows;
    std::vector<Expected> expected;
};

// Consecutive datagrams of this test are 30 apart in sequence, which the in-order case expects to
// read as nothing missed.
Sent V5At(std::uint32_t sequence, std::uint32_t uptimeMs = 1'000'000, std::uint16_t count = 30) {
    V5 v = Thirty();
    v.sequence = sequence;
    v.uptimeMs = uptimeMs;
    v.count = count;
    return {v.Build()};
}

Sent V5Engine(std::uint8_t engineId, std::uint32_t sequence) {
    V5 v = Thirty();
    v.engineId = engineId;
    v.sequence = sequence;
    return {v.Build()};
}

// Each data record is 16 zero bytes, matching the template's 4 + 4 + 8 bytes; without the template
// the set cannot be read.
Bytes IpfixData(std::uint32_t sequence, int records, bool withTemplate) {
    ExportBuilder b = Ipfix(sequence);
    if (withTemplate)
        b.Template(256, {{8, 4}, {12, 4}, {2, 8}});
    return b.Set(256, Bytes(16 * static_cast<std::size_t>(records))).Build();
}

TEST(ExporterAccounting, StreamsWithKnownFaultsShowTheExpectedCounts) {
    // 0xFFFFFFF0 + 30 wraps to 0x0E and + 90 wraps to 0x4A, so the wrap case expects 30 missed,
    // the records 0x2C to 0x49.
    const std::uint32_t nearWrap = 0xFFFFFFF0u;
    // Worked cases: 0, 60, 30, 90 gives one late datagram and 0 missed; 500,100 ms down to 380,000
    // ms is 120,100 ms lower and counts as a restart, while 100 ms lower does not; 0xFFFFFF00 to
    // 0x100 moves forward by 0x200 ms modulo 2^32; engine 2 jumps 500 to 560 and misses 30; v9
    // sequences 6 to 9 leave two gaps, of which 8 arrives late, so one missed; IPFIX expects 15 at
    // sequence 40, so 25 missed.
    const std::vector<Case> cases = {
        {"in order", {V5At(0), V5At(30), V5At(60)}, 1, {{0, 3, 90, 0, 0, 0}}},
        {"gap across the 32-bit wrap",
         {V5At(nearWrap), V5At(nearWrap + 30), V5At(nearWrap + 90)},
         1,
         {{0, 3, 90, 30, 0, 0}}},
        {"late datagram fills its gap",
         {V5At(0), V5At(60), V5At(30), V5At(90)},
         1,
         {{0, 4, 120, 0, 1, 0}}},
        {"late datagram across the wrap fills its gap",
         {V5At(nearWrap), V5At(nearWrap + 60), V5At(nearWrap + 30)},
         1,
         {{0, 3, 90, 0, 1, 0}}},
        {"two gaps, one filled",
         {V5At(0), V5At(60), V5At(120), V5At(30)},
         1,
         {{0, 4, 120, 30, 1, 0}}},
        {"duplicate neither misses nor fills",
         {V5At(0), V5At(30), V5At(30), V5At(60)},
         1,
         {{0, 4, 120, 0, 1, 0}}},
        {"sequence far back is a restart, no flows invented",
         {V5At(1'000'000), V5At(1'000'030), V5At(0), V5At(30)},
         1,
         {{0, 4, 120, 0, 0, 1}}},
        {"uptime 120 s below the highest is a restart",
         {V5At(90, 500'000), V5At(120, 500'100), V5At(0, 380'000), V5At(30, 380'100)},
         1,
         {{0, 4, 120, 0, 0, 1}}},
        {"late datagram with a little lower uptime is no restart",
         {V5At(0, 500'000), V5At(60, 500'200), V5At(30, 500'100)},
         1,
         {{0, 3, 90, 0, 1, 0}}},
        {"uptime restart after more than 24.9 days of uptime",
         {V5At(0, 2'200'000'000u), V5At(30, 5'000)},
         1,
         {{0, 2, 60, 0, 0, 1}}},
        {"uptime wrapping past 2^32 is no restart",
         {V5At(0, 0xFFFFFF00u), V5At(30, 0x100)},
         1,
         {{0, 2, 60, 0, 0, 0}}},
        {"two engines from one address are two streams",
         {V5Engine(1, 0), V5Engine(2, 500), V5Engine(1, 30), V5Engine(2, 560)},
         2,
         {{0, 2, 60, 0, 0, 0}, {1, 2, 60, 30, 0, 0}}},
        {"same engine from two ports are two streams",
         {V5At(0), {V5At(0).bytes, 2056}},
         2,
         {{0, 1, 30, 0, 0, 0}, {1, 1, 30, 0, 0, 0}}},
        {"v9 counts missed datagrams",
         {{V9(5, 0, 3).Build()},
          {V9(6, 0, 3).Build()},
          {V9(9, 0, 3).Build()},
          {V9(8, 0, 3).Build()}},
         1,
         {{0, 4, 0, 1, 1, 0}}},
        {"IPFIX counts missed records once the template is known",
         {{IpfixData(0, 10, true)}, {IpfixData(10, 5, false)}, {IpfixData(40, 2, false)}},
         1,
         {{0, 3, 17, 25, 0, 0}}},
    };
    // A fresh Accounting per case keeps streams and templates from leaking between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Accounting accounting;
        for (const Sent& d : c.datagrams)
            accounting.Count(d.bytes, "192.0.2.1", d.port, d.arrivalMs);
        const ExporterSnapshot snapshot = accounting.Snapshot(1'700'000'000'000);
        ASSERT_EQ(snapshot.streams.size(), c.rows);
        for (const Expected& e : c.expected) {
            const StreamFigures& f = snapshot.streams[e.row];
            EXPECT_EQ(f.datagrams, e.datagrams) << "row " << e.row;
            EXPECT_EQ(f.records, e.records) << "row " << e.row;
            EXPECT_EQ(f.missed, e.missed) << "row " << e.row;
            EXPECT_EQ(f.outOfOrder, e.outOfOrder) << "row " << e.row;
            EXPECT_EQ(f.restarts, e.restarts) << "row " << e.row;
            // None of these streams is malformed, so any nonzero total would point at a misread
            // header.
            EXPECT_EQ(f.MalformedTotal(), 0u) << "row " << e.row;
        }
    }
}

// Header count is three with the template record, two without; the 16-byte set holds two 8-byte
// records under template 256.
Bytes V9Data(std::uint32_t sequence, bool withTemplate) {
    ExportBuilder b = V9(sequence, withTemplate ? 3 : 2);
    if (withTemplate)
        b.Template(256, {{8, 4}, {12, 4}});
    return b.Set(256, Bytes(16)).Build();
}

using Fields = std::vector<Field>;

// A datagram of options template 257, with one scope field and `fields`,
// unless `withTemplate` is false, then one options record: the scope's zero
// bytes and `values`.
Bytes OptionsDatagram(int version, Field scope, Fields fields, const Bytes& values,
                      bool withTemplate = true) {
    // v9 header count is two with the options template and one without; IPFIX carries no record
    // count.
    ExportBuilder b = version == 9 ? V9(0, withTemplate ? 2 : 1) : Ipfix(0);
    if (withTemplate)
        b.OptionsTemplate(257, {scope}, fields);
    Bytes record(scope.length);
    record.insert(record.end(), values.begin(), values.end());
    // Rounds up to four bytes, for example a 4-byte scope plus 5 value bytes is 9, padded to 12,
    // and the trailing bytes must not be taken as another record.
    record.resize((record.size() + 3) / 4 * 4); // padded
    return b.Set(257, record).Build();
}

// std::bit_cast gives the double's bit pattern, which goes to Be with a width of 8.
Bytes Float64(double value) {
    return Be(std::bit_cast<std::uint64_t>(value), 8);
}

TEST(ExporterAccounting, V9AndIpfixTemplatesDecideUnknownSetsAndSampling) {
    struct TemplateCase {
        std::string name;
        std::vector<Bytes> datagrams;
        std::uint64_t unknownTemplate; // datagrams counted malformed for it
        std::uint64_t records;
        std::uint64_t missed;
        std::string sampling;
    };
    // Sets of two unknown templates in one datagram; the case expects a single malformed count for
    // the datagram and 4 records.
    const Bytes twoUnknown = V9(0, 4).Set(256, Bytes(16)).Set(257, Bytes(16)).Build();
    const Bytes selector = {0, 1, 0, 0, 0, 1, 0, 0, 0, 99}; // 304 = 1, 305 = 1, 306 = 99
    // Element 335 is variable-length, so a one-byte length of 2 precedes its two characters, and
    // the decoder must step over it to reach 304 and the 8-byte 311.
    Bytes probability = {2, 's', '1', 4};                   // 335 = "s1", 304 = 4
    const Bytes oneIn1000 = Float64(0.001);
    probability.insert(probability.end(), oneIn1000.begin(), oneIn1000.end());

    const std::vector<TemplateCase> cases = {
        {"v9 data before its template",
         {V9Data(0, false), V9Data(1, true), V9Data(2, false)},
         1,
         6,
         0,
         ""},
        {"v9 data after its template is no fault",
         {V9Data(0, true), V9Data(1, false)},
         0,
         4,
         0,
         ""},
        {"v9 sets of two unknown templates count once", {twoUnknown}, 1, 4, 0, ""},
        {"IPFIX data before its template invents no missed records",
         {IpfixData(0, 10, false), IpfixData(500, 10, true), IpfixData(510, 1, false)},
         1,
         11,
         0,
         ""},
        {"IPFIX data after its template is no fault",
         {IpfixData(0, 10, true), IpfixData(10, 5, false)},
         0,
         15,
         0,
         ""},
        {"v9 SAMPLING_INTERVAL and SAMPLING_ALGORITHM",
         {OptionsDatagram(9, {1, 4}, {{34, 4}, {35, 1}}, {0, 0, 0, 100, 2})},
         0,
         1,
         0,
         "random, 1 in 100"},
        {"v9 FLOW_SAMPLER_MODE and FLOW_SAMPLER_RANDOM_INTERVAL",
         {OptionsDatagram(9, {2, 2}, {{48, 1}, {49, 1}, {50, 2}}, {1, 1, 0, 10})},
         0,
         1,
         0,
         "deterministic, 1 in 10"},
        {"v9 options record before its template",
         {OptionsDatagram(9, {1, 4}, {{34, 4}, {35, 1}}, {0, 0, 0, 100, 2}, false)},
         1,
         1,
         0,
         ""},
        {"IPFIX samplingPacketInterval and samplingPacketSpace",
         {OptionsDatagram(10, {302, 4}, {{304, 2}, {305, 4}, {306, 4}}, selector)},
         0,
         1,
         0,
         "deterministic, 1 in 100"},
        {"IPFIX samplingProbability after a variable-length name",
         {OptionsDatagram(10, {302, 2}, {{335, 65535}, {304, 1}, {311, 8}}, probability)},
         0,
         1,
         0,
         "random, 1 in 1000"},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Accounting accounting;
        for (const Bytes& d : c.datagrams)
            accounting.Count(d, "192.0.2.1", 2055, 1'700'000'000'000);
        const ExporterSnapshot snapshot = accounting.Snapshot(1'700'000'000'000);
        ASSERT_EQ(snapshot.streams.size(), 1u);
        const StreamFigures& f = snapshot.streams[0];
        // Equal to MalformedTotal in every case, so no other malformed kind may appear.
        EXPECT_EQ(f.malformed[static_cast<int>(MalformedKind::UnknownTemplateSet)],
                  c.unknownTemplate);
        EXPECT_EQ(f.MalformedTotal(), c.unknownTemplate);
        EXPECT_EQ(f.records, c.records);
        EXPECT_EQ(f.missed, c.missed);
        EXPECT_EQ(SamplingText(f.sampling), c.sampling);
    }
}

TEST(ExporterAccounting, EveryMalformedKindIsCountedOnItsStream) {
    Accounting accounting;
    const auto count = [&](const Bytes& b) {
        accounting.Count(b, "198.51.100.7", 9995, 1'700'000'000'000);
    };
    V5 good = Thirty();
    count(good.Build());
    const Bytes whole = good.Build();
    count(Bytes(whole.begin(), whole.begin() + 10)); // shorter than the header
    V5 cut = good;
    cut.sequence = 30;
    // Only 20 records are written under a header still holding count 30.
    cut.records = 20;
    count(cut.Build());
    V5 tooMany = good;
    tooMany.sequence = 60;
    // A count of 31 with only 30 records present; its records are not counted.
    tooMany.count = 31;
    count(tooMany.Build());
    V5 next = good;
    next.sequence = 60;
    count(next.Build());

    // A datagram with two faults counts once, as its first.
    count(V9(1, 1, 4)
              .Set(301, Bytes(8))      // no template for it
              .Set(300, Bytes(8), 200) // runs past the end
              .Build());
    // Only the overrun remains here, so the second v9 kind is counted from this datagram.
    count(V9(2, 1, 4).Set(300, Bytes(8), 200).Build());
    // Set length 2 is shorter than the set header itself.
    count(Ipfix(0).Set(256, Bytes(4), 2).Build()); // shorter than a set header
    Bytes ipfixCut = IpfixData(0, 3, true);
    // Dropping 5 bytes cuts inside the last 16-byte record.
    ipfixCut.resize(ipfixCut.size() - 5);
    count(ipfixCut);

    ExporterSnapshot s = accounting.Snapshot(1'700'000'000'000);
    ASSERT_EQ(s.streams.size(), 3u);
    const StreamFigures& v5 = s.streams[0];
    // Five includes the 10-byte datagram, so a short datagram from an already known sender joins
    // that sender's row.
    EXPECT_EQ(v5.datagrams, 5u);
    // The cut datagram's whole records count; its header still moves the
    // sequence, so nothing is missed. The count of 31 is not trusted.
    EXPECT_EQ(v5.records, 30u + 20u + 30u);
    EXPECT_EQ(v5.missed, 0u);
    EXPECT_EQ(v5.malformed, (std::array<std::uint64_t, kMalformedKinds>{1, 1, 1, 0, 0}));

    EXPECT_EQ(s.streams[1].key.version, 9);
    EXPECT_EQ(s.streams[1].malformed, (std::array<std::uint64_t, kMalformedKinds>{0, 0, 0, 1, 1}));
    EXPECT_EQ(s.streams[2].key.version, 10);
    EXPECT_EQ(s.streams[2].datagrams, 2u);
    EXPECT_EQ(s.streams[2].malformed[static_cast<int>(MalformedKind::BadSetLength)], 1u);
    EXPECT_EQ(s.streams[2].malformed[static_cast<int>(MalformedKind::Cut)], 1u);
}

// Element 82 with length 0xFFFF is a variable-length field; sequences 0, 3, 4 expect 0 missed, and
// records are 2 + 1 + 1 because the cut third record is not counted.
TEST(ExporterAccounting, CutVariableLengthRecordIsMalformedAndInventsNoMissedRecords) {
    // Three records sent, the third cut inside a set whose length is right:
    // the exporter's next sequence number counts all three.
    const std::vector<Field> named = {{8, 4}, {12, 4}, {82, 0xFFFF}};
    const Bytes whole = Record({Be(1, 4), Be(2, 4), Variable({'e', 't', 'h', '0'})});
    const Bytes cut = Record({Be(1, 4), Be(2, 4), Be(40, 1), Bytes(3)});
    Accounting accounting;
    accounting.Count(Ipfix(0).Template(256, named).Data(256, {whole, whole, cut}).Build(),
                     "192.0.2.1", 4739, 0);
    accounting.Count(Ipfix(3).Data(256, {whole}).Build(), "192.0.2.1", 4739, 0);
    accounting.Count(Ipfix(4).Data(256, {whole}).Build(), "192.0.2.1", 4739, 0);
    const StreamFigures f = accounting.Snapshot(0).streams.at(0);
    EXPECT_EQ(f.malformed[static_cast<int>(MalformedKind::Cut)], 1u);
    EXPECT_EQ(f.MalformedTotal(), 1u);
    EXPECT_EQ(f.records, 4u);
    EXPECT_EQ(f.missed, 0u);
    EXPECT_EQ(f.outOfOrder, 0u);
}

TEST(ExporterAccounting, ShortDatagramFromANewSenderGetsARowOfItsOwn) {
    Accounting accounting;
    // One byte gives no version, so the row's version is -1.
    accounting.Count(Bytes{0x00}, "192.0.2.9", 1000, 0);
    // The version 5 is readable but the header is too short for the rest of the key, so this gets
    // a second row without identity.
    accounting.Count(Bytes{0x00, 0x05, 0x00}, "192.0.2.9", 1000, 0);
    const ExporterSnapshot s = accounting.Snapshot(0);
    ASSERT_EQ(s.streams.size(), 2u);
    EXPECT_EQ(s.streams[0].key.version, -1);
    EXPECT_EQ(s.streams[1].key.version, 5);
    EXPECT_FALSE(s.streams[1].key.hasIdentity);
    EXPECT_EQ(s.streams[1].malformed[0], 1u);
}

TEST(ExporterAccounting, ClockOffsetSamplingRateAndLastSeen) {
    Accounting accounting;
    const std::int64_t arrival = 1'700'000'000'250;
    // Exporter time 1,699,999,997.75 s against arrival 1,700,000,000.25 s is 2.5 s behind.
    V5 behind = Thirty(); // exporter's clock 2.5 s behind arrival
    behind.unixSecs = 1'699'999'997;
    behind.unixNsecs = 750'000'000;
    behind.sampling = 0x4000 | 100; // deterministic, 1 in 100
    accounting.Count(behind.Build(), "192.0.2.1", 1, arrival);
    V5 ahead = Thirty(); // engine 1: exporter's clock 3 s ahead
    ahead.engineId = 1;
    ahead.unixSecs = 1'700'000'003;
    ahead.unixNsecs = 250'000'000;
    ahead.sampling = 0x8000 | 10;
    accounting.Count(ahead.Build(), "192.0.2.1", 1, arrival);
    accounting.Count(V9(0, 0, 1, 1000, 1'700'000'010).Build(), "192.0.2.1", 1, arrival);
    // Two more datagrams of engine 0 over the next five seconds.
    behind.sequence = 30;
    accounting.Count(behind.Build(), "192.0.2.1", 1, arrival + 2'500);
    behind.sequence = 60;
    accounting.Count(behind.Build(), "192.0.2.1", 1, arrival + 5'000);

    ExporterSnapshot s = accounting.Snapshot(arrival + 5'000);
    ASSERT_EQ(s.streams.size(), 3u);
    // Offset is arrival minus exporter time of the latest datagram: same header time, arriving 5 s
    // later, gives 2,500 + 5,000 = 7,500.
    EXPECT_EQ(s.streams[0].clockOffsetMs, 7'500); // the latest: 5 s later, same clock
    EXPECT_EQ(s.streams[0].clockResolutionMs, 1);
    EXPECT_EQ(SamplingText(s.streams[0].sampling), "deterministic, 1 in 100");
    EXPECT_EQ(s.streams[0].lastSeenMs, arrival + 5'000);
    // At five seconds the expected divisor is the five seconds since the first datagram, not ten,
    // with all 90 records in the window.
    EXPECT_NEAR(s.streams[0].recordsPerSecond, 90 / 5.0, 0.01);
    EXPECT_EQ(s.streams[1].clockOffsetMs, -3'000);
    EXPECT_EQ(SamplingText(s.streams[1].sampling), "random, 1 in 10");
    // The v9 header has whole seconds only, so 1,700,000,000.25 − 1,700,000,010 gives −9,750 at a
    // resolution of 1000 ms.
    EXPECT_EQ(s.streams[2].clockOffsetMs, -9'750);
    EXPECT_EQ(s.streams[2].clockResolutionMs, 1000);
    EXPECT_EQ(SamplingText(s.streams[2].sampling), "");

    // Eight seconds later only the latest datagram is in the ten-second window.
    s = accounting.Snapshot(arrival + 13'000);
    // The window runs from 3,000 to 13,000 ms after arrival, so only the 30 records at +5,000
    // remain, divided by ten.
    EXPECT_NEAR(s.streams[0].recordsPerSecond, 30 / 10.0, 0.01);
    EXPECT_EQ(s.streams[1].recordsPerSecond, 0);

    // The exporter changes its sampling.
    behind.sequence = 90;
    behind.sampling = 0x8000 | 5;
    accounting.Count(behind.Build(), "192.0.2.1", 1, arrival + 13'000);
    // The latest datagram's sampling wins, even when the snapshot's time is earlier than its
    // arrival.
    EXPECT_EQ(SamplingText(accounting.Snapshot(arrival).streams[0].sampling), "random, 1 in 5");

    accounting.Reset();
    EXPECT_TRUE(accounting.Snapshot(arrival).streams.empty());
}

TEST(ExporterAccounting, SendersBeyondTheLimitAreCountedApart) {
    Accounting accounting;
    const Bytes d = Thirty().Build();
    // Each port is a separate stream, and port 0 counts as well; the last three find no free row.
    for (std::size_t port = 0; port < ExporterAccounting::kMaxStreams + 3; ++port)
        accounting.Count(d, "192.0.2.1", static_cast<std::uint16_t>(port), 0);
    const ExporterSnapshot s = accounting.Snapshot(0);
    EXPECT_EQ(s.streams.size(), ExporterAccounting::kMaxStreams);
    // Datagrams of senders beyond the limit are counted in one total rather than dropped silently.
    EXPECT_EQ(s.untrackedDatagrams, 3u);
}

} // namespace
