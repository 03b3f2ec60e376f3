// The exporter checks against hand-made streams: each fault gives exactly
// its codes, and the same stream without the fault gives none.
#include "findings/findingcases.h"
#include "findings/findingchecks.h"
#include "findings/findingstreams.h"
#include "findings/findingtext.h"
#include "support/fuzzseeds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

using namespace findingtest;

namespace {

struct CheckRun {
    std::vector<Finding> findings;
    std::set<std::string> codes;
};

// Feeds `stream` through the accounting and the checks, as the listener does.
CheckRun Check(const SentStream& stream) {
    Listening listening;
    for (const Sent& sent : stream)
        listening.Feed(sent.bytes, 2055, sent.arrivalMs);
    CheckRun run;
    run.findings = listening.log.Snapshot();
    for (const Finding& f : run.findings)
        run.codes.insert(std::string(InfoOf(f.code).code));
    return run;
}

const Finding* FindCode(const CheckRun& run, FindingCode code) {
    for (const Finding& f : run.findings)
        if (f.code == code)
            return &f;
    return nullptr;
}

TEST(FindingChecks, EachFaultGivesExactlyItsCodesAndTheCleanStreamNone) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const CheckRun faulty = Check(c.faulty);
        EXPECT_EQ(faulty.codes, c.codes);
        for (const Finding& f : faulty.findings) {
            SCOPED_TRACE(InfoOf(f.code).code);
            ASSERT_GE(f.exampleDatagram, 1u);
            ASSERT_LE(f.exampleDatagram, c.faulty.size());
            EXPECT_LT(f.exampleOffset, c.faulty[f.exampleDatagram - 1].bytes.size());
            EXPECT_GE(f.count, 1u);
            EXPECT_FALSE(FindingSentence(f, 0).empty());
        }
        EXPECT_EQ(Check(c.clean).codes, std::set<std::string>{});
    }
}

TEST(FindingChecks, ExamplesCountsAndFiguresPointAtTheFault) {
    // v9 header count of FlowSets: the sentence names the case.
    Templated v9 = V9();
    v9.patch = [](int i, WireBytes& b, std::int64_t&) {
        if (i == 3)
            SetBe(b, 2, 1, 2);
    };
    CheckRun run = Check(TemplatedStream(v9));
    const Finding* count = FindCode(run, FindingCode::V9CountMismatch);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->count, 1u);
    EXPECT_EQ(count->exampleDatagram, 4u);
    EXPECT_EQ(count->exampleOffset, 2u);
    EXPECT_EQ(FindingSentence(*count, 0),
              "count is 1 but the datagram holds 5 records: count equals the number of FlowSets");

    EXPECT_EQ(count->severity, Severity::Error);

    // A count of the flow records alone, without the template record, is
    // the milder variant that some exporters ship.
    v9.patch = [](int i, WireBytes& b, std::int64_t&) {
        if (i % 10 == 0)
            SetBe(b, 2, 5, 2);
    };
    run = Check(TemplatedStream(v9));
    count = FindCode(run, FindingCode::V9CountMismatch);
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->count, 2u);
    EXPECT_EQ(count->severity, Severity::Warning);
    EXPECT_FALSE(AnyErrorFinding(run.findings));
    EXPECT_EQ(FindingSentence(*count, 0),
              "count is 5 but the datagram holds 6 records: count holds the flow records alone, "
              "without the 1 template or options record");

    // A field's length is named where it lies in its template record, here
    // the second field of the template set that follows an options template
    // set: 16 header + 4 + 14 options record + 4 set header + 4 record header + 4.
    Templated fields = Ipfix();
    fields.datagrams = 1;
    fields.fields = {{8, 4}, {12, 2}, {152, 8}, {153, 8}, {1, 8}};
    fields.withData = false;
    fields.before = [](int, ExportBuilder& b) {
        b.OptionsTemplate(300, {{149, 4}}, {{41, 8}});
    };
    run = Check(TemplatedStream(fields));
    const Finding* length = FindCode(run, FindingCode::FieldLength);
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length->exampleOffset, 16u + 4 + 14 + 4 + 4 + 4 + 2);

    // A record fault counts once per datagram, at the first bad record.
    SentStream v5 = V5Stream(20, [](int i, WireBytes& b, std::int64_t&) {
        if (i == 2 || i == 6)
            for (int r = 3; r < 30; ++r)
                SetV5Times(b, r, 990'000, 980'000);
    });
    run = Check(v5);
    const Finding* ends = FindCode(run, FindingCode::EndBeforeStart);
    ASSERT_NE(ends, nullptr);
    EXPECT_EQ(ends->count, 2u);
    EXPECT_EQ(ends->exampleDatagram, 3u);
    EXPECT_EQ(ends->exampleOffset, 24u + 48 * 3 + 28);
    EXPECT_EQ(ends->firstSeenMs, v5[2].arrivalMs);
    EXPECT_EQ(ends->lastSeenMs, v5[6].arrivalMs);

    // Missed keeps the running total and says what this computer dropped.
    SentStream skipped = V5Stream(20);
    skipped.erase(skipped.begin() + 12);
    skipped.erase(skipped.begin() + 7);
    run = Check(skipped);
    const Finding* missed = FindCode(run, FindingCode::Missed);
    ASSERT_NE(missed, nullptr);
    EXPECT_EQ(missed->count, 2u);
    EXPECT_EQ(FindingSentence(*missed, 1),
              "the sequence numbers say 60 flows never arrived; this computer's socket dropped "
              "1 datagram since start");

    // A gap of two datagrams that one late datagram half fills: the rest stays
    // missed, pointed at where the gap opened.
    SentStream halfFilled = Reordered(V5Stream(20), 6, {2, 0, 1});
    halfFilled.erase(halfFilled.begin() + 8);
    run = Check(halfFilled);
    missed = FindCode(run, FindingCode::Missed);
    ASSERT_NE(missed, nullptr);
    EXPECT_EQ(missed->count, 1u);
    EXPECT_EQ(missed->exampleDatagram, 7u);
    EXPECT_EQ(missed->firstSeenMs, halfFilled[6].arrivalMs);
    EXPECT_EQ(FindingSentence(*missed, 0),
              "the sequence numbers say 30 flows never arrived; this computer's socket dropped "
              "0 datagrams since start");

    // After a restart from a high sequence number the Missed column and the
    // finding count only what went missing since: one message of 5 records.
    SentStream restarted = TemplatedStream(Ipfix());
    for (std::size_t i = 0; i < restarted.size(); ++i)
        SetBe(restarted[i].bytes, 8, i < 10 ? 3'000'000'070 + 5 * i : 5 * (i - 10), 4);
    restarted.erase(restarted.begin() + 15);
    Listening listening;
    for (const Sent& sent : restarted)
        listening.Feed(sent.bytes, 2055, sent.arrivalMs);
    const ExporterSnapshot columns = listening.accounting.Snapshot(restarted.back().arrivalMs);
    ASSERT_EQ(columns.streams.size(), 1u);
    EXPECT_EQ(columns.streams[0].restarts, 1u);
    EXPECT_EQ(columns.streams[0].missed, 5u);
    const std::vector<Finding> findings = listening.log.Snapshot();
    const auto after = std::find_if(findings.begin(), findings.end(),
                                    [](const Finding& f) { return f.code == FindingCode::Missed; });
    ASSERT_NE(after, findings.end());
    EXPECT_EQ(after->figures[0], 5);
}

TEST(FindingChecks, StreamsAreKeptApartAndEveryStartIsNew) {
    Listening listening;
    FindingLog& log = listening.log;
    const SentStream faulty =
        V5Stream(3, [](int, WireBytes& b, std::int64_t&) { SetV5Times(b, 0, 990'000, 980'000); });
    const SentStream clean = V5Stream(3);
    for (std::size_t i = 0; i < 3; ++i) {
        listening.Feed(faulty[i].bytes, 2055, faulty[i].arrivalMs);
        listening.Feed(clean[i].bytes, 2056, clean[i].arrivalMs);
    }
    std::vector<Finding> findings = log.Snapshot();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].stream.port, 2055);
    EXPECT_EQ(findings[0].count, 3u);
    EXPECT_EQ(findings[0].exampleDatagram, 1u);
    EXPECT_TRUE(AnyErrorFinding(findings));

    listening.Reset();
    listening.Feed(faulty[0].bytes, 2055, faulty[0].arrivalMs);
    findings = log.Snapshot();
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].count, 1u);
    EXPECT_EQ(findings[0].exampleDatagram, 1u);
}

TEST(FindingChecks, ManySendersAreCappedAndMalformedBytesNeverCrash) {
    Listening listening;
    const SentStream faulty =
        V5Stream(1, [](int, WireBytes& b, std::int64_t&) { SetV5Times(b, 0, 990'000, 980'000); });
    for (std::uint16_t port = 1; port <= ExporterAccounting::kMaxStreams + 10; ++port)
        listening.Feed(faulty[0].bytes, port, faulty[0].arrivalMs);
    EXPECT_EQ(listening.log.Snapshot().size(), ExporterAccounting::kMaxStreams);

    // Every prefix of a message with templates, options and data.
    Templated c = Ipfix();
    c.before = [](int, ExportBuilder& b) {
        b.OptionsTemplate(300, {{149, 4}}, {{160, 8}});
    };
    const WireBytes whole = TemplatedStream(c)[0].bytes;
    Listening cutListening;
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const WireBytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        cutListening.Feed(cut, 2055, kT0Seconds * 1000);
    }
    EXPECT_FALSE(cutListening.log.Snapshot().empty());
}

} // namespace

// Writes each row's faulty stream, up to its first datagrams, as a seed of
// the findings fuzz target (see support/fuzzseeds.h); skipped otherwise.
TEST(FindingChecks, TableStreamsAsFuzzSeeds) {
    const std::string folder = SeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "TREVANIX_WRITE_SEEDS is not set";
    constexpr std::size_t kMaxDatagrams = 10; // keeps the seeds small
    for (const Case& c : Cases()) {
        WireBytes run;
        std::int64_t previousMs = c.faulty.empty() ? 0 : c.faulty.front().arrivalMs;
        for (std::size_t i = 0; i < c.faulty.size() && i < kMaxDatagrams; ++i) {
            AppendToRun(run, c.faulty[i].bytes, 0, c.faulty[i].arrivalMs - previousMs);
            previousMs = c.faulty[i].arrivalMs;
        }
        WriteSeed(folder, "findings", "table-" + SeedName(c.name), run);
    }
}
