// The log kept compact: its text, made only when asked for, is byte for byte
// the text that formatting every line at once gives, over a corpus of
// datagrams in both views (every wrap rule of the uptime counters, IPv6 flows,
// flows without times, packet lines, plain text), with the header and typed
// text between them; also after random edits, also with most of it moved out
// to the spill file.
#include "logstore/logstore.h"
#include "netflow/messagedecoder.h"
#include "nfsimgenerator.h"
#include "report/compactbatch.h"
#include "report/datagramreport.h"
#include "report/linebatch.h"
#include "storechecks.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Hands every line to the eager text batch and to the compact one alike.
class BothSinks : public LineSink {
public:
    BothSinks(LineBatch& eager, CompactBatch& compact) : eager_(eager), compact_(compact) {}
    void AddLogLine(std::string_view text) override {
        eager_.AddLogLine(text);
        compact_.AddLogLine(text);
    }
    void AddFlowLine(const ReceivedFlow& flow) override {
        eager_.AddFlowLine(flow);
        compact_.AddFlowLine(flow);
    }
    void AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer) override {
        eager_.AddPacketLine(version, count, peer);
        compact_.AddPacketLine(version, count, peer);
    }

private:
    LineBatch& eager_;
    CompactBatch& compact_;
};

// Writes big-endian, as the NetFlow header and records are.
void Put16(std::vector<std::uint8_t>& d, std::size_t at, std::uint16_t v) {
    d[at] = static_cast<std::uint8_t>(v >> 8);
    d[at + 1] = static_cast<std::uint8_t>(v);
}

void Put32(std::vector<std::uint8_t>& d, std::size_t at, std::uint32_t v) {
    Put16(d, at, static_cast<std::uint16_t>(v >> 16));
    Put16(d, at + 2, static_cast<std::uint16_t>(v));
}

// Version 5 with one record per (first, last) pair, all under `uptime`.
std::vector<std::uint8_t> V5(std::uint32_t uptime,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& times,
                             std::uint32_t octets = 1234) {
    // A 24-byte header and 48-byte records. Source address is at +0, destination at +4, octets at
    // +20, first at +24, last at +28 and the ports at +32 and +34. Each record's source address
    // and source port grow with its index, so the lines differ.
    std::vector<std::uint8_t> d(24 + 48 * times.size());
    Put16(d, 0, 5);
    Put16(d, 2, static_cast<std::uint16_t>(times.size()));
    Put32(d, 4, uptime);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::size_t r = 24 + 48 * i;
        Put32(d, r, 0xC0A8010A + static_cast<std::uint32_t>(i));
        Put32(d, r + 4, 0x0A000001);
        Put32(d, r + 20, octets);
        Put32(d, r + 24, times[i].first);
        Put32(d, r + 28, times[i].second);
        Put16(d, r + 32, static_cast<std::uint16_t>(1025 + i));
        Put16(d, r + 34, 80);
    }
    return d;
}

// Datagrams that exercise every rule of the uptime wrap-around and the
// limits of the flow view, as both views see them.
std::vector<std::vector<std::uint8_t>> HandMadeDatagrams() {
    std::vector<std::vector<std::uint8_t>> d = {
        V5(1'000'000, {{400'000, 900'000}}),                            // no rule
        V5(5'000, {{4'294'960'000u, 4'294'966'000u}}),                  // rule 1
        V5(5'000, {{4'294'960'000u, 3'000}}),                           // rules 2 and 4
        V5(1'000, {{2'000, 3'000}}),                                    // rule 4
        V5(400'000'000, {{1'000, 2'000}}),                              // rules 3 and 4
        V5(1'000, {{2'000, 500}}),                                      // start after end
        V5(0xFFFFFFFF, {{0, 0xFFFFFFFF}, {0xFFFFFFFF, 0}}, 0xFFFFFFFF), // extremes
        {0x00, 0x09, 0x00, 0x03},                                       // other version
        {},                                                             // empty
        {0x00, 0x05, 0x01},                                             // cut header
    };
    // The first push copies 99 records with count 99. The count is then set to 100 without adding
    // a record, and the second push copies that.
    std::vector<std::uint8_t> many =
        V5(10'000, std::vector<std::pair<std::uint32_t, std::uint32_t>>(99, {9'000, 9'500}));
    d.push_back(many); // count 99: every record
    Put16(many, 2, 100);
    d.push_back(many); // count 100: none in the flow view
    std::vector<std::uint8_t> shortOne = V5(10'000, {{1, 2}, {3, 4}});
    // 24 + 48 + 20 keeps the first record whole and only 20 bytes of the second.
    shortOne.resize(24 + 48 + 20); // second record cut off
    d.push_back(shortOne);
    return d;
}

// Odd variants get an IPv6 destination and even ones an IPv4 destination. Multiples of 3 have no
// times. Octets stay near the largest 64-bit value to test the widest numbers.
ReceivedFlow V6Flow(int variant) {
    ReceivedFlow flow;
    std::uint8_t a[16] = {0x20, 0x01, 0x0d, 0xb8};
    std::uint8_t b[16] = {};
    a[15] = static_cast<std::uint8_t>(variant);
    b[15] = 1; // ::1
    flow.source = FlowAddress::IPv6(a);
    flow.destination = variant % 2 ? FlowAddress::IPv6(b) : FlowAddress::IPv4(0x0100007F);
    flow.sourcePort = 443;
    flow.destinationPort = static_cast<std::uint16_t>(50'000 + variant);
    flow.octets = 0xFFFFFFFFFFFFFFFFull - static_cast<std::uint64_t>(variant);
    flow.startMs = 1'700'000'000'000 - 86'400'000LL * variant;
    flow.endMs = 1'700'000'000'000 + 3'600'000LL * variant;
    flow.hasTimes = variant % 3 != 0; // some without times
    return flow;
}

struct FormatCase {
    const char* name;
    DateTimeSettings settings;
    const char* zone;
};

// Four date and time forms, each with its own zone. They include a 12-hour clock, multibyte AM/PM
// texts placed first, and a dotted time separator.
std::vector<FormatCase> FormatCases() {
    DateTimeSettings us;
    us.shortDatePattern = "M/d/yyyy";
    us.twelveHour = true;
    DateTimeSettings amFirst = us;
    amFirst.amPmFirst = true;
    amFirst.hourLeadingZero = true;
    amFirst.amText = "\xe4\xb8\x8a\xe5\x8d\x88"; // UTF-8 texts
    amFirst.pmText = "\xe4\xb8\x8b\xe5\x8d\x88";
    DateTimeSettings dotted;
    dotted.shortDatePattern = "dd.MM.yy";
    dotted.timeSeparator = ".";
    return {{"iso in UTC", DateTimeSettings{}, "UTC"},
            {"12-hour in New York", us, "America/New_York"},
            {"AM/PM first in Kolkata", amFirst, "Asia/Kolkata"},
            {"dotted in Berlin", dotted, "Europe/Berlin"}};
}

// Builds one log both ways: the eager text and the compact store.
class Corpus {
public:
    // The eager and compact batches each have their own clock stepping 997 ms from the same start.
    // Both give equal times only while each batch asks its clock the same number of times.
    Corpus(const FormatCase& format, LogStore& store)
        : text_(format.settings, QTimeZone(format.zone)),
          eager_([this] { return eagerClock_ += 997; }, text_),
          compact_([this] { return compactClock_ += 997; }, std::make_shared<LineFormat>(text_)),
          both_(eager_, compact_), store_(store) {}

    // The header goes to the store as a line and to the model through the same line rule as the
    // batches.
    void Header(ReportView view) {
        const std::string line = std::string(HeaderLine(view)) + "\n";
        store_.AppendLines(line);
        AppendModelLines(line);
    }
    // Typed text is added as it is, without a newline. The next lines added to the model start on
    // a fresh line through AppendModelLines.
    void Typed(const std::string& text) {
        store_.Append(text);
        model_ += text;
    }
    // Each datagram arrives 61,001 ms after the one before, by the report clock.
    void Datagrams(ReportView view, const std::vector<std::vector<std::uint8_t>>& datagrams) {
        const DatagramReport report;
        for (const auto& d : datagrams)
            report.Report(decoder_.Decode(d, {"10.1.2.3", 2055}, reportClock_ += 61'001), view,
                          both_);
        HandOver();
    }
    void Generated(int datagrams) {
        NfsimGenerator generator(5);
        const DatagramReport report;
        std::vector<std::uint8_t> d(NfsimGenerator::kMaxDatagramBytes);
        for (int i = 0; i < datagrams; ++i) {
            const std::size_t size = generator.Next(d.data(), 1 + i % 30, i * 40, 0);
            report.Report(
                decoder_.Decode({d.data(), size}, {"192.0.2.77", 2055}, reportClock_ += 13),
                ReportView::Flow, both_);
            // Handing over every seventh datagram gives the store the compact lines in several
            // batches instead of one.
            if (i % 7 == 6)
                HandOver();
        }
        HandOver();
    }
    void Special() {
        for (int i = 0; i < 12; ++i)
            both_.AddFlowLine(V6Flow(i));
        both_.AddLogLine("plain text, caf\xc3\xa9");
        both_.AddLogLine("a text with\ntwo line breaks\n");
        both_.AddLogLine("");
        HandOver();
    }
    const std::string& Model() const { return model_; }
    std::string& Model() { return model_; }

private:
    // If the model ends inside a line, for example after typed text, a newline is added before
    // more lines. The store must start its next lines the same way for the texts to match.
    void AppendModelLines(const std::string& lines) {
        if (!model_.empty() && model_.back() != '\n')
            model_ += '\n';
        model_ += lines;
    }
    // Takes both batches at the same point, so the model and the store always get the same lines.
    void HandOver() {
        AppendModelLines(eager_.Take());
        store_.AppendCompact(compact_.Take());
    }

    DateTimeText text_;
    std::int64_t eagerClock_ = 1'709'640'000'000;
    std::int64_t compactClock_ = 1'709'640'000'000;
    std::int64_t reportClock_ = 1'709'640'000'000;
    LineBatch eager_;
    CompactBatch compact_;
    BothSinks both_;
    netflow::MessageDecoder decoder_;
    LogStore& store_;
    std::string model_;
};

// Covers both views, with typed text and a second header between the batches.
void BuildCorpus(Corpus& corpus) {
    corpus.Header(ReportView::Flow);
    corpus.Datagrams(ReportView::Flow, HandMadeDatagrams());
    corpus.Typed("a note typed between the lines");
    corpus.Special();
    corpus.Generated(60);
    corpus.Header(ReportView::Packet);
    corpus.Datagrams(ReportView::Packet, HandMadeDatagrams());
    corpus.Typed("the end, typed");
}

struct CompactLogTest : testing::TestWithParam<bool> {
    // With the parameter set, the store keeps little in memory and spills.
    LogStore::Options Options() {
        LogStore::Options options;
        // Small blocks spread the corpus over many of them. With the parameter set, only 4096
        // bytes stay in memory, so most of the log goes to the spill file.
        options.blockBytes = 2048;
        if (GetParam()) {
            options.residentBytes = 4096;
            options.spillFolder = dir.path();
        }
        return options;
    }
    QTemporaryDir dir;
};

TEST_P(CompactLogTest, TextEqualsEagerFormattingInEveryDateTimeForm) {
    for (const FormatCase& format : FormatCases()) {
        SCOPED_TRACE(format.name);
        LogStore store(Options());
        Corpus corpus(format, store);
        BuildCorpus(corpus);
        ASSERT_GT(store.LineCount(), 1000u);
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, corpus.Model()));
        // The store spills only when it is given a spill folder.
        EXPECT_EQ(store.SpilledBytes() > 0, GetParam());
        EXPECT_FALSE(store.SpillFailed());

        std::string pieces;
        std::size_t count = 0;
        // The pieces, joined in order, must give the whole text.
        store.ForEachPiece([&](std::string_view piece) {
            pieces += piece;
            ++count;
        });
        EXPECT_EQ(pieces, corpus.Model());
    }
}

TEST_P(CompactLogTest, RandomEditsMatchAPlainString) {
    std::mt19937 random(11);
    LogStore store(Options());
    Corpus corpus(FormatCases()[1], store);
    BuildCorpus(corpus);
    std::string& expected = corpus.Model();
    const std::vector<std::string> inserts = {
        "", "x", "\n", "ab\ncd", "line\n", "\n\n", std::string(70, 'L') + "\n", "caf\xc3\xa9"};
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const std::size_t lines = store.LineCount();
        // The column can be one past the line's end, so Clamp is used as well as plain positions.
        auto anywhere = [&] {
            // Mostly near each other, sometimes far apart.
            const std::size_t line = random() % lines;
            return store.Clamp({line, random() % (store.Line(line).size() + 2)});
        };
        const LogPosition from = anywhere();
        LogPosition to = anywhere();
        // In three steps out of four, `to` is at most two lines after `from`, so most edits are
        // local.
        if (step % 4 != 0)
            to = store.Clamp({from.line + random() % 3, random() % 90});
        const std::string& text = inserts[random() % inserts.size()];
        // `from` may come after `to`. Taking min and max gives the model the same range the store
        // uses.
        const std::size_t a = OffsetIn(expected, std::min(from, to));
        const std::size_t b = OffsetIn(expected, std::max(from, to));
        ASSERT_EQ(store.TextBetween(from, to), expected.substr(a, b - a));

        const LogPosition after = store.Replace(from, to, text);
        expected.replace(a, b - a, text);
        // Replace returns the position just after the inserted text.
        ASSERT_EQ(OffsetIn(expected, after), a + text.size());
        if (step % 25 == 0 || step == 299) {
            ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected));
        }
    }
    // Lines keep arriving after the edits.
    corpus.Generated(5);
    ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected));
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndSpilled, CompactLogTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Spilled" : "InMemory";
                         });

} // namespace
