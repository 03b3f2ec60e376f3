// The log's text segments: appends across segment boundaries, line access,
// and edits checked against a plain string holding the same text.
#include "logstore/logstore.h"

#include "storechecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Only chunkBytes is set, so every other option keeps its default.
LogStore::Options ChunksOf(std::size_t bytes) {
    LogStore::Options options;
    options.chunkBytes = bytes;
    return options;
}

TEST(LogStoreTest, AppendsAcrossChunkBoundaries) {
    LogStore store(ChunksOf(16));
    // An empty store must still hold one empty line and pass every ExpectHolds check.
    ExpectHolds(store, "");
    std::string expected;
    const std::vector<std::string> appends = {
        "first line\n",
        "a\nbb\nccc\ndddd\n",
        "a line far longer than one chunk of sixteen bytes\n",
        "no break yet",         // a line left open...
        " and its end\nnext\n", // ...and finished by the next append
        std::string(100, 'x') + "\n" + std::string(40, 'y') + "\n",
        "\n\n",
    };
    // Each append is checked on its own, so a fault shows up at the append that caused it.
    for (const std::string& text : appends) {
        store.Append(text);
        expected += text;
        ExpectHolds(store, expected);
    }
    EXPECT_GT(store.SegmentCount(), 5u);
    // A segment may pass chunkBytes by up to one whole line: the longest line here is 100 'x' plus
    // its break, 101 bytes, which gives the bound 16 + 101.
    for (std::size_t i = 0; i < store.SegmentCount(); ++i)
        EXPECT_LE(store.SegmentText(i).size(), 16u + 101u) << "chunk " << i;

    // Clear must drop every segment but one.
    store.Clear();
    ExpectHolds(store, "");
    EXPECT_EQ(store.SegmentCount(), 1u);
}

TEST(LogStoreTest, AppendedLinesStartOnAFreshLineAfterTypedText) {
    LogStore store;
    store.AppendLines("header\n");
    // An empty AppendLines adds nothing, not even a line break.
    store.AppendLines("");
    ExpectHolds(store, "header\n");
    store.Append("typed");
    // AppendLines ends the open line "typed" with a break first, so its lines start on a fresh
    // line.
    store.AppendLines("a\nb\n");
    ExpectHolds(store, "header\ntyped\na\nb\n");
}

TEST(LogStoreTest, EditInTheMiddleOfALargeLogRewritesOnlyItsChunk) {
    LogStore store;
    std::string expected;
    // Each line reads "2024-01-01 10:00:00,5,30,10.0.0.N", so columns 11 to 19 cover the 8 bytes
    // of "10:00:00".
    for (int i = 0; i < 100'000; ++i)
        expected += "2024-01-01 10:00:00,5,30,10.0.0." + std::to_string(i % 250) + "\n";
    store.Append(expected);
    ASSERT_GT(store.SegmentCount(), 20u);

    // A segment counts as rewritten when the address of its text changes, so its data pointers are
    // recorded before the edit.
    std::vector<const char*> before;
    for (std::size_t i = 0; i < store.SegmentCount(); ++i)
        before.push_back(store.SegmentText(i).data());

    const LogPosition at{50'000, 11};
    // The inserted text has one break, so the end lands on the next line at column 6, the length
    // of "and on".
    const LogPosition after = store.Replace(at, {50'000, 19}, "noon\nand on");
    EXPECT_EQ(after, (LogPosition{50'001, 6}));
    expected.replace(OffsetIn(expected, at), 8, "noon\nand on");
    ExpectHolds(store, expected);

    // The edit must neither add nor remove segments, so segment i before and after can be compared
    // one to one.
    ASSERT_EQ(store.SegmentCount(), before.size());
    int rewritten = 0;
    for (std::size_t i = 0; i < store.SegmentCount(); ++i)
        rewritten += store.SegmentText(i).data() != before[i] ? 1 : 0;
    EXPECT_LE(rewritten, 1);
}

TEST(LogStoreTest, JoinsAndSplitsLinesAtAChunkBoundary) {
    LogStore store(ChunksOf(16));
    const std::string original = "0123456789abc\nsecond line\nthird\nfourth\n";
    store.Append(original);
    ASSERT_GT(store.SegmentCount(), 1u);
    // The line that opens the second chunk.
    const std::size_t firstLineOfChunk1 = static_cast<std::size_t>(
        std::count(store.SegmentText(0).begin(), store.SegmentText(0).end(), '\n'));
    // Segment 0 holds whole lines only, so its count of '\n' is the index of the first line of
    // segment 1, and the line before that is the last line of segment 0.
    const std::size_t before = firstLineOfChunk1 - 1;
    const LogPosition endOfBefore{before, store.Line(before).size()};

    // Delete at the end of the line before the boundary joins the two lines.
    LogPosition at = store.Replace(endOfBefore, {firstLineOfChunk1, 0}, "");
    // Deleting only the '\n' between the two lines leaves the cursor where the deletion began.
    EXPECT_EQ(at, endOfBefore);
    std::string joined = original;
    joined.erase(OffsetIn(original, endOfBefore), 1);
    ExpectHolds(store, joined);

    // Enter at the same place splits them again.
    at = store.Replace(at, at, "\n");
    // Inserting "\n" returns the start of the new line, which is again the first line of the
    // second chunk.
    EXPECT_EQ(at, (LogPosition{firstLineOfChunk1, 0}));
    ExpectHolds(store, original);
}

TEST(LogStoreTest, RandomEditsMatchAPlainString) {
    // A fixed seed makes the 600 steps repeat exactly from run to run.
    std::mt19937 random(7);
    LogStore store(ChunksOf(32));
    std::string expected;
    const std::vector<std::string> inserts = {
        "", "x", "\n", "ab\ncd", "line\n", "\n\n", std::string(70, 'L') + "\n", "caf\xc3\xa9"};
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        // Every fifth step appends instead of editing; the model adds a break first when its text
        // ends mid-line, as AppendLines does.
        if (step % 5 == 0) {
            const std::string lines = "batch " + std::to_string(step) + "\nmore\n";
            store.AppendLines(lines);
            if (!expected.empty() && expected.back() != '\n')
                expected += '\n';
            expected += lines;
            continue;
        }
        const std::size_t lines = store.LineCount();
        auto anywhere = [&] {
            const std::size_t line = random() % lines;
            // Columns reach one past the line's end, so Clamp is also exercised on positions
            // outside the text.
            return store.Clamp({line, random() % (store.Line(line).size() + 2)});
        };
        const LogPosition from = anywhere();
        const LogPosition to = anywhere();
        const std::string& text = inserts[random() % inserts.size()];
        // from and to may come in either order; the model orders them, so TextBetween and Replace
        // must handle a reversed range as an ordered one.
        const std::size_t a = OffsetIn(expected, std::min(from, to));
        const std::size_t b = OffsetIn(expected, std::max(from, to));
        EXPECT_EQ(store.TextBetween(from, to), expected.substr(a, b - a));

        const LogPosition after = store.Replace(from, to, text);
        expected.replace(a, b - a, text);
        ASSERT_NO_FATAL_FAILURE(ExpectHolds(store, expected));
        // The returned position must sit right after the inserted text, at byte offset a +
        // text.size().
        EXPECT_EQ(OffsetIn(expected, after), a + text.size());
    }
}

TEST(LogStoreTest, ClampsPositionsIntoTheTextAndOntoCharacterStarts) {
    LogStore store;
    store.Append("caf\xc3\xa9\nend");
    // The e-acute occupies columns 3 and 4, so column 4 falls back to the start of the character.
    EXPECT_EQ(store.Clamp({0, 4}), (LogPosition{0, 3})); // inside the two bytes of e-acute
    EXPECT_EQ(store.Clamp({0, 99}), (LogPosition{0, 5}));
    EXPECT_EQ(store.Clamp({7, 1}), (LogPosition{1, 1}));
    EXPECT_EQ(store.End(), (LogPosition{1, 3}));
}

} // namespace
