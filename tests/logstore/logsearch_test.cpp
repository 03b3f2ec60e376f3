// Finding in the log against a plain-string model: random logs (flow lines
// of both date-time forms, IPv4 and IPv6, packet lines, the header, typed
// text outside ASCII, edits across segments, spilled blocks) and random
// needles (across a column separator, in the header, nowhere, differing only
// in case). Every first, last and count equals what searching the store's
// whole text line by line gives. Then the runner on its worker threads:
// wrapping both ways, lines appended while a find runs, the count and the
// number of a match, and snapshots cut short by their text budget.
#include "logstore/logsearch.h"
#include "logstore/logsearchrunner.h"
#include "report/compactbatch.h"
#include "storechecks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Every occurrence in `text`, searched line by line as a person would: bytes
// as they are, or QString's comparison without case.
std::vector<LogMatch> ModelMatches(const std::string& text, const std::string& needle,
                                   bool matchCase) {
    // The model works on the store's whole text split into lines, so a match position is a line
    // index and a byte column within that line's UTF-8 text.
    std::vector<LogMatch> matches;
    // An empty needle matches nowhere in the model, so the store's search must also find nothing
    // for it.
    if (needle.empty())
        return matches;
    const std::vector<std::string> lines = SplitLines(text);
    const QString wanted = QString::fromStdString(needle);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (matchCase) {
            // Restarting at at + 1 rather than after the match counts overlapping occurrences:
            // "aa" in "aaa" gives columns 0 and 1.
            for (std::size_t at = line.find(needle); at != std::string::npos;
                 at = line.find(needle, at + 1))
                matches.push_back({{n, at}, {n, at + needle.size()}});
            continue;
        }
        // Without case, the search runs on UTF-16 units, and each unit offset is turned back into
        // a UTF-8 byte column. In "Zürich", "ich" is at unit 3; "Zür" is 4 bytes, so the match
        // starts at column 4.
        const QString haystack = QString::fromStdString(line);
        for (qsizetype i = haystack.indexOf(wanted, 0, Qt::CaseInsensitive); i >= 0;
             i = haystack.indexOf(wanted, i + 1, Qt::CaseInsensitive)) {
            const auto column = [&](qsizetype units) {
                return static_cast<std::size_t>(haystack.left(units).toUtf8().size());
            };
            // The end column is the start plus the needle's length in UTF-16 units, converted to
            // bytes the same way as the start.
            matches.push_back({{n, column(i)}, {n, column(i + wanted.size())}});
        }
    }
    return matches;
}

// Gives lines in this format English month names, multibyte AM and PM markers, and the extra comma
// inside the time, so needles can fall on text that is not ASCII.
DateTimeSettings TwelveHourWithNames() {
    DateTimeSettings settings;
    settings.shortDatePattern = QStringLiteral("d MMM, yyyy"); // a comma inside the time
    settings.twelveHour = true;
    settings.amText = "午前";
    settings.pmText = "午後";
    settings.dateLocale = QLocale(QLocale::English);
    return settings;
}

// The fixed seed makes every run build the same log; `now` is shared with the batch clocks, which
// advance it.
struct RandomLog {
    std::mt19937 random{7};
    std::int64_t now = 1'700'000'000'000;

    // n must be above zero.
    std::uint32_t Below(std::uint32_t n) { return random() % n; }

    // One source in four is IPv6, and a third of those are IPv4-mapped. Other fields take only a
    // few values each, so cut needles recur across many lines.
    ReceivedFlow Flow() {
        ReceivedFlow flow;
        if (Below(4) == 0) {
            std::uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
            bytes[15] = static_cast<std::uint8_t>(Below(4));
            if (Below(3) == 0) { // IPv4-mapped
                std::fill(bytes, bytes + 10, 0);
                bytes[10] = bytes[11] = 0xff;
                bytes[12] = 10;
            }
            flow.source = FlowAddress::IPv6(bytes);
        } else {
            // One of three values that differ only in the top byte, so address needles match many
            // lines.
            flow.source = FlowAddress::IPv4(0x0000000A | (Below(3) << 24));
        }
        flow.destination = FlowAddress::IPv4(0x0100A8C0 | (Below(3) << 24));
        flow.sourcePort = static_cast<std::uint16_t>(Below(3) == 0 ? 443 : 1024 + Below(4));
        flow.destinationPort = 80;
        flow.octets = Below(2000);
        // Four flows in five carry times: starts up to 90,000,000 ms back, ends under 1000 ms
        // back.
        flow.hasTimes = Below(5) != 0;
        flow.startMs = now - Below(90'000'000);
        flow.endMs = now - Below(1000);
        return flow;
    }

    // Appends batches of compact lines of both kinds and text between them.
    void Fill(LogStore& store, int batches) {
        // Batches alternate between these two formats; odd batches use the Tokyo one with the
        // twelve-hour time and names.
        auto plain =
            std::make_shared<LineFormat>(DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
        auto named = std::make_shared<LineFormat>(
            DateTimeText(TwelveHourWithNames(), QTimeZone("Asia/Tokyo")));
        store.AppendLines("time,start,end,source,destination,size\n");
        for (int b = 0; b < batches; ++b) {
            auto format = b % 2 ? named : plain;
            // Each clock call moves the shared time on by 37,000 ms, so later lines show later
            // times.
            CompactBatch batch([this] { return now += 37'000; }, format);
            // Each batch has 1 to 40 lines; about one line in eight is a packet line and the rest
            // are flow lines.
            const int lines = 1 + static_cast<int>(Below(40));
            for (int i = 0; i < lines; ++i) {
                if (Below(8) == 0)
                    batch.AddPacketLine(5, static_cast<std::uint16_t>(Below(30)), "127.0.0.1");
                else
                    batch.AddFlowLine(Flow());
            }
            store.AppendCompact(batch.Take());
            // About one batch in four is followed by a typed line of text that is not ASCII.
            if (Below(4) == 0)
                store.AppendLines("Zürich ǅemal Straße ok, 10.0.0.1\n");
        }
    }

    // Typing and edits, some across segments.
    void Edit(LogStore& store, int edits) {
        // The empty text only deletes; the texts with "\n" split lines and add new ones; the
        // others bring letters whose case folding differs from ASCII.
        static const char* kTexts[] = {"", "x", "ΣΑΣ", "Kelvin K", ",", "10.", "\n", "new\nlines"};
        for (int e = 0; e < edits; ++e) {
            const std::size_t lines = store.LineCount();
            // Columns are drawn without looking at line lengths, and the end line is at most two
            // lines on, held to the last line, so an edit may cross segments.
            const LogPosition from{Below(static_cast<std::uint32_t>(lines)), Below(30)};
            const LogPosition to{std::min(lines - 1, from.line + Below(3)), Below(30)};
            store.Replace(from, to, kTexts[Below(std::size(kTexts))]);
        }
    }

    // Needles cut from the text (often across a comma), and ones nowhere.
    std::vector<std::string> Needles(const std::string& text, int count) {
        // Fixed needles come first: one absent, address and column-separator ones, the date
        // markers, and ones that differ from the text only in case.
        std::vector<std::string> needles = {"nowhere", "10.0.0.1", "[2001:db8::", ",,", "AM",
                                            "午後",    "zürich",   "STRASSE",     "k"};
        const QString all = QString::fromStdString(text);
        // With a count of 60, 51 needles are cut from the text after the nine fixed ones.
        while (static_cast<int>(needles.size()) < count) {
            const qsizetype at = Below(static_cast<std::uint32_t>(all.size()));
            // The start and length are in UTF-16 units; only the part before the first newline is
            // kept, so each needle lies within one line.
            QString cut = all.mid(at, 1 + Below(12)).section(u'\n', 0, 0);
            // A cut ending in half a surrogate pair would not convert to the same UTF-8 bytes, so
            // it is drawn again.
            if (cut.isEmpty() || cut.back().isHighSurrogate())
                continue;
            // One needle in three changes case, so it can only match when case is ignored.
            if (Below(3) == 0)
                cut = Below(2) ? cut.toUpper() : cut.toLower();
            needles.push_back(cut.toStdString());
        }
        return needles;
    }
};

struct LogSearchTest : testing::Test {
    QTemporaryDir dir;

    // A 2048-byte block with 8192 resident bytes means most of the log is spilled to the temporary
    // folder; the 256-byte chunks give many chunk boundaries to search across.
    LogStore::Options SmallBlocks() {
        LogStore::Options options;
        options.blockBytes = 2048;
        options.residentBytes = 8192; // most blocks spilled
        options.chunkBytes = 256;
        options.spillFolder = dir.path();
        return options;
    }
};

TEST_F(LogSearchTest, FirstLastAndCountEqualThePlainTextModel) {
    RandomLog log;
    LogStore store(SmallBlocks());
    log.Fill(store, 120);
    log.Edit(store, 25);
    // Without any spilled bytes, the comparison would never reach the spilled blocks.
    ASSERT_GT(store.SpilledBytes(), 0u);
    // The text and line count are taken once; the store is not changed after this, so the model
    // and the store agree for every needle.
    const std::string text = store.Text();
    const std::size_t lines = store.LineCount();

    for (const std::string& needleText : log.Needles(text, 60)) {
        for (const bool matchCase : {true, false}) {
            SCOPED_TRACE("needle \"" + needleText + "\" matchCase " + std::to_string(matchCase));
            const LogNeedle needle(needleText, matchCase);
            const std::vector<LogMatch> model = ModelMatches(text, needleText, matchCase);
            // A budget of 1 << 30 bytes keeps this snapshot from being cut short, so it covers
            // every line.
            LogStore::Snapshot snapshot = store.TakeSnapshot(0, lines, 1u << 30);
            LogScan scan(store, snapshot, needle);

            // Counts are grouped by runs of 16 lines: 100 lines give (100 + 15) / 16 = 7 runs, the
            // last one partial.
            std::vector<std::uint64_t> runs = CountPerRun(scan, needle, 16);
            ASSERT_EQ(runs.size(), (lines + 15) / 16);
            std::vector<std::uint64_t> modelRuns(runs.size());
            // A match is counted in the run of the line where it starts.
            for (const LogMatch& m : model)
                ++modelRuns[m.from.line / 16];
            ASSERT_EQ(runs, modelRuns);

            for (int probe = 0; probe < 12; ++probe) {
                const LogPosition from{log.Below(static_cast<std::uint32_t>(lines)), log.Below(40)};
                // Two probes in three search to the end of the log; every third stops at a
                // position up to 49 lines after the start.
                const LogPosition until =
                    probe % 3 ? kLogBeyondEnd
                              : LogPosition{from.line + log.Below(50), log.Below(40)};
                std::optional<LogMatch> first, last;
                // The model lists matches in ascending order, so the first and last matches
                // starting in [from, until) are the first and last hits of this loop.
                for (const LogMatch& m : model) {
                    if (m.from >= from && m.from < until) {
                        if (!first)
                            first = m;
                        last = m;
                    }
                }
                EXPECT_EQ(FindFirst(scan, needle, from, until), first)
                    << "from " << from.line << ":" << from.column;
                EXPECT_EQ(FindLast(scan, needle, from, until), last)
                    << "from " << from.line << ":" << from.column;
            }
        }
    }
}

TEST(Ipv4EndpointMatchTest, DecidesAsSearchingTheEndpointTextWould) {
    std::mt19937 random(3);
    // Dots and colons appear twice in the alphabet, so needles get them more often.
    const std::string alphabet = "0123456789..::";
    std::uint8_t octets[4];
    for (int n = 0; n < 600; ++n) {
        std::string needle;
        for (std::size_t length = 1 + random() % 9; needle.size() < length;)
            needle += alphabet[random() % alphabet.size()];
        // Holds must agree with a plain substring search of the endpoint written as
        // "a.b.c.d:port", for 600 needles against 200 endpoints each.
        const Ipv4EndpointMatch match(needle);
        for (int e = 0; e < 200; ++e) {
            // Small numbers often, so that short needles meet their octets.
            for (std::uint8_t& octet : octets)
                octet = static_cast<std::uint8_t>(random() % 2 ? random() % 13 : random());
            // Half the ports are below 100, so short digit needles also meet the port.
            const auto port = static_cast<std::uint16_t>(random() % 2 ? random() % 100 : random());
            const std::string text = std::to_string(octets[0]) + "." + std::to_string(octets[1]) +
                                     "." + std::to_string(octets[2]) + "." +
                                     std::to_string(octets[3]) + ":" + std::to_string(port);
            ASSERT_EQ(match.Holds(octets, port), text.find(needle) != std::string::npos)
                << "\"" << needle << "\" in " << text;
        }
    }
}

TEST_F(LogSearchTest, SnapshotsOfPartsOfTheLogHoldThoseLines) {
    RandomLog log;
    LogStore store(SmallBlocks());
    log.Fill(store, 30);
    log.Edit(store, 10);
    // These lines are the reference that every text part of a snapshot is checked against.
    const std::vector<std::string> lines = SplitLines(store.Text());
    // Budgets that cut after the first segment, or before the last.
    struct Case {
        std::size_t from, to, budget;
        bool nearEnd;
    } cases[] = {{0, lines.size(), 1u << 30, false},
                 {5, 17, 1u << 30, false},
                 {0, lines.size(), 1, false},
                 {0, lines.size(), 1, true},
                 {lines.size() - 1, lines.size(), 0, false}};
    for (const Case& c : cases) {
        const LogStore::Snapshot snapshot = store.TakeSnapshot(c.from, c.to, c.budget, c.nearEnd);
        // Even a budget of 0 or 1 yields at least one line.
        ASSERT_LT(snapshot.firstLine, snapshot.endLine);
        // A snapshot kept near the end holds its end line and may start later; otherwise it holds
        // its first line and may end early.
        EXPECT_EQ(c.nearEnd ? snapshot.endLine : snapshot.firstLine, c.nearEnd ? c.to : c.from);
        std::size_t expectedLine = snapshot.firstLine;
        // Parts must follow each other with no gap; only text parts can be compared line by line,
        // and the others are checked only by their line counts.
        for (const LogStore::SnapshotPart& part : snapshot.parts) {
            ASSERT_EQ(part.firstLine, expectedLine);
            if (part.IsText()) {
                const std::vector<std::string> partLines = SplitLines(part.text);
                ASSERT_EQ(partLines.size(), part.lines);
                for (std::size_t k = 0; k < part.lines; ++k)
                    EXPECT_EQ(partLines[k], lines[part.firstLine + k]);
            }
            expectedLine += part.lines;
        }
        EXPECT_EQ(expectedLine, snapshot.endLine);
    }
}

// ---------------------------------------------------------------- the runner

struct RunnerTest : LogSearchTest {
    std::shared_ptr<LineFormat> format =
        std::make_shared<LineFormat>(DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    std::int64_t now = 1'700'000'000'000;

    // `count` flow lines whose source port is `port`.
    CompactLines Flows(int count, std::uint16_t port) {
        // Each clock call moves the fixture's time on by 5 ms.
        CompactBatch batch([this] { return now += 5; }, format);
        for (int i = 0; i < count; ++i) {
            ReceivedFlow flow;
            // Addresses and the destination port are fixed, so only the source port tells these
            // lines apart.
            flow.source = FlowAddress::IPv4(0x0100000A);
            flow.destination = FlowAddress::IPv4(0x0200000A);
            flow.sourcePort = port;
            flow.destinationPort = 80;
            batch.AddFlowLine(flow);
        }
        return batch.Take();
    }

    struct Outcome {
        std::optional<LogMatch> match;
        bool wrapped = false;
        bool done = false;
    };
    // Connects to `runner` and waits (bounded) for a find to end.
    static Outcome Await(LogSearchRunner& runner, const std::function<void()>& start) {
        Outcome outcome;
        // Connections made with this context end when it is destroyed on return, so the lambdas
        // never outlive the locals they capture.
        QObject context;
        QObject::connect(&runner, &LogSearchRunner::found, &context, [&](LogMatch m, bool w) {
            outcome = {m, w, true};
        });
        QObject::connect(&runner, &LogSearchRunner::notFound, &context,
                         [&] { outcome.done = true; });
        // The find starts only after both signals are connected, so a quick result is not missed.
        start();
        QElapsedTimer clock;
        clock.start();
        // Signals are handled here while events are processed; the 20-second bound stops a find
        // that never ends from hanging the test.
        while (!outcome.done && clock.elapsed() < 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(outcome.done) << "the find did not end";
        return outcome;
    }
    static void AwaitCount(LogSearchRunner& runner) {
        QElapsedTimer clock;
        clock.start();
        // Events are processed once before the first check, so work already queued is handled
        // before CountDone is read.
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        while (!runner.CountDone() && clock.elapsed() < 20'000);
        ASSERT_TRUE(runner.CountDone());
    }
};

TEST_F(RunnerTest, ASnapshotTakenBeforeClearNeverReadsTheNextLogsSpilledLines) {
    LogStore store(SmallBlocks());
    for (int i = 0; i < 20; ++i)
        store.AppendCompact(Flows(100, 1000));
    ASSERT_GT(store.SpilledBytes(), 0u);
    // The old snapshot still names lines of the first log; after Clear, the new log's blocks take
    // the same shapes in the spill file.
    LogStore::Snapshot old = store.TakeSnapshot(0, store.LineCount(), 1u << 20);
    store.Clear();
    for (int i = 0; i < 20; ++i) // the same shapes at the same places in the spill file
        store.AppendCompact(Flows(100, 4242));
    const LogNeedle needle(":4242", true);
    LogScan scan(store, old, needle);
    // One run of 4096 covers all 2000 lines, so the sum is the whole count.
    const std::vector<std::uint64_t> runs = CountPerRun(scan, needle, 4096);
    EXPECT_EQ(std::accumulate(runs.begin(), runs.end(), std::uint64_t{0}), 0u);
}

TEST_F(RunnerTest, FindsOnBothSidesAndWrapsAtTheEnds) {
    LogStore store(SmallBlocks());
    store.AppendLines("header\n");
    store.AppendCompact(Flows(500, 1000));
    store.AppendCompact(Flows(1, 4242)); // line 501
    store.AppendCompact(Flows(500, 1000));
    store.AppendCompact(Flows(1, 4242)); // line 1002
    LogSearchRunner runner(store);
    runner.SetNeedle(LogNeedle(":4242,", true));

    struct Case {
        bool forward;
        LogPosition from;
        std::size_t line;
        bool wrapped;
    } cases[] = {
        {true, {0, 0}, 501, false},    {true, {502, 0}, 1002, false},
        {true, {1003, 0}, 501, true},  {false, {1002, 0}, 501, false},
        {false, {501, 0}, 1002, true}, {false, {2000, 0}, 1002, false},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Await(
            runner, [&] { c.forward ? runner.FindNext(c.from) : runner.FindPrevious(c.from); });
        ASSERT_TRUE(outcome.match) << c.from.line;
        EXPECT_EQ(outcome.match->from.line, c.line);
        EXPECT_EQ(outcome.wrapped, c.wrapped) << c.from.line;
        const std::string line = store.Line(c.line);
        EXPECT_EQ(line.substr(outcome.match->from.column,
                              outcome.match->to.column - outcome.match->from.column),
                  ":4242,");
    }

    // With no match anywhere, the find ends with notFound in both directions.
    runner.SetNeedle(LogNeedle("nowhere", true));
    EXPECT_FALSE(Await(runner, [&] { runner.FindNext({3, 0}); }).match);
    EXPECT_FALSE(Await(runner, [&] { runner.FindPrevious({3, 0}); }).match);
}

TEST_F(RunnerTest, AFindAtTheEndGoesOnWithLinesAppendedMeanwhileBeforeWrapping) {
    LogStore store(SmallBlocks());
    store.AppendLines("header\n");
    // Lines are: header 0, the match 1, then flows 2 to 3001.
    store.AppendCompact(Flows(1, 4242)); // before the start: found only by wrapping
    store.AppendCompact(Flows(3000, 1000));
    LogSearchRunner runner(store);
    runner.SetNeedle(LogNeedle(":4242", true));
    const Outcome outcome = Await(runner, [&] {
        runner.FindNext({100, 0});
        // Arrives while the worker searches the lines it was given.
        store.AppendCompact(Flows(2000, 1000));
        store.AppendCompact(Flows(1, 4242));
    });
    ASSERT_TRUE(outcome.match);
    EXPECT_EQ(outcome.match->from.line, 5002u);
    EXPECT_FALSE(outcome.wrapped);
}

TEST_F(RunnerTest, CountsEveryMatchTakesInAppendedLinesAndNumbersAMatch) {
    LogStore store(SmallBlocks());
    // The header holds one match and the 30 pairs hold 60 more, 61 in all.
    store.AppendLines("header 4242\n");
    for (int i = 0; i < 30; ++i) {
        store.AppendCompact(Flows(300, 1000));
        store.AppendCompact(Flows(2, 4242));
    }
    LogSearchRunner runner(store);
    runner.SetNeedle(LogNeedle("4242", true));
    AwaitCount(runner);
    EXPECT_EQ(runner.Counted(), 61u);
    // The second match of the 11th pair: 1 + 10 * 2 + 2.
    const std::size_t line = 1 + 10 * 302 + 300 + 1;
    const std::size_t column = store.Line(line).find("4242");
    EXPECT_EQ(runner.NumberOf({line, column}), 23u);

    store.AppendCompact(Flows(3, 4242));
    runner.LinesAppended();
    AwaitCount(runner);
    EXPECT_EQ(runner.Counted(), 64u);

    // Removing "header" leaves " 4242", still one match, so the count stays at 64.
    store.Replace({0, 0}, {0, 6}, "");
    runner.TextChanged();
    AwaitCount(runner);
    EXPECT_EQ(runner.Counted(), 64u);
    store.Replace({0, 0}, {0, 0}, "4242 4242 ");
    runner.TextChanged();
    AwaitCount(runner);
    EXPECT_EQ(runner.Counted(), 66u);
    EXPECT_EQ(runner.NumberOf({0, 5}), 2u);
}

TEST_F(RunnerTest, SearchesInRoundsWhenTheTextPassesTheSnapshotBudget) {
    LogStore::Options options = SmallBlocks();
    LogStore store(options);
    std::string text;
    // About 47 KB of typed text passes the runner's 1024-byte budget, so each find and the count
    // must take several snapshots.
    for (int i = 0; i < 3000; ++i)
        text += "typed line " + std::to_string(i) + "\n";
    store.AppendLines(text);
    LogSearchRunner runner(store, nullptr, 1024);
    runner.SetNeedle(LogNeedle("line 2999", true));
    Outcome outcome = Await(runner, [&] { runner.FindNext({10, 0}); });
    ASSERT_TRUE(outcome.match);
    EXPECT_EQ(outcome.match->from.line, 2999u);
    runner.SetNeedle(LogNeedle("line 5", true));
    outcome = Await(runner, [&] { runner.FindPrevious({2999, 0}); });
    ASSERT_TRUE(outcome.match);
    EXPECT_EQ(outcome.match->from.line, 599u);
    outcome = Await(runner, [&] { runner.FindNext({10, 0}); });
    ASSERT_TRUE(outcome.match);
    EXPECT_EQ(outcome.match->from.line, 50u);
    outcome = Await(runner, [&] { runner.FindPrevious({3, 0}); });
    ASSERT_TRUE(outcome.match);
    EXPECT_TRUE(outcome.wrapped);
    EXPECT_EQ(outcome.match->from.line, 599u);
    AwaitCount(runner);
    EXPECT_EQ(runner.Counted(), 111u); // 5, 50-59, 500-599
}

} // namespace
