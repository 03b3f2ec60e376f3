// What assistive tools read and change in the log pane through Qt's
// accessibility interfaces: offsets over the whole log in UTF-16 units, kept
// right across block boundaries of the offset index and after edits.
#include "main/logcharacterindex.h"
#include "main/logpane.h"
#include "main/logpaneaccessible.h"
#include "main/plaintextaccessible.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Lines with one, two, three and four byte characters (the last a UTF-16
// surrogate pair), some empty, enough to fill a few index blocks.
std::string MixedLines(std::size_t count) {
    static const char* const kPieces[] = {"10.0.0.1", "caf\xc3\xa9", "\xe2\x82\xac 5",
                                          "\xf0\x9f\x98\x80 x", ""};
    std::string text;
    for (std::size_t line = 0; line < count; ++line) {
        text += std::to_string(line) + ' ' + kPieces[line % 5] + '\n';
        if (line % 7 == 0)
            text += '\n';
    }
    return text;
}

QString ToQString(const std::string& text) {
    // The byte count is passed explicitly, so the whole UTF-8 buffer is converted and no
    // terminator is needed.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt's own rules for boundaries, applied to the whole text at once: what the
// pane's answers must equal.
using WholeText = PlainTextAccessible;

// Compares the index, in both directions, with a walk over the real text at three moments: after
// three blocks are appended, after a multi-line replace in the second block, and after appends
// that first extend the last line and then add another block.
TEST(LogCharacterIndexTest, OffsetsMatchTheTextAcrossBlocksEditsAndAppends) {
    LogStore store;
    // Three blocks' worth of lines, plus the blank ones, so offsets land in several blocks and not
    // only the first.
    store.AppendLines(MixedLines(3 * LogCharacterIndex::kBlockLines));
    LogCharacterIndex index(store);

    // The text is rebuilt from the store on every call, so each check sees the store as it is
    // then; `when` labels any failure.
    auto expectMatches = [&](const char* when) {
        const QString whole = ToQString(store.Text());
        // The count is in UTF-16 units, so it is the QString length, not the byte length of the
        // store.
        ASSERT_EQ(index.CharacterCount(), static_cast<std::uint64_t>(whole.size())) << when;
        // Walks the text once, keeping the line and the byte column in it.
        LogPosition expected;
        // The loop runs through offset == size so that the end of the text is checked too; the
        // break further down stops it before reading past the end.
        for (qsizetype offset = 0; offset <= whole.size(); ++offset) {
            // True when the offset falls on a low surrogate, that is, between the two units of a
            // pair.
            const bool insidePair =
                offset > 0 && offset < whole.size() && whole.at(offset).isLowSurrogate();
            // Every 97th offset is compared both ways: PositionAt must give the walked position,
            // and OffsetOf must turn that position back into the same offset.
            if (offset % 97 == 0 && !insidePair) {
                ASSERT_EQ(index.PositionAt(static_cast<std::uint64_t>(offset)), expected)
                    << when << " offset " << offset;
                ASSERT_EQ(index.OffsetOf(expected), static_cast<std::uint64_t>(offset)) << when;
            }
            // The walk has already added the pair's 4 bytes when it passed the high surrogate, so
            // the index must report the column 4 bytes earlier, where the pair starts.
            if (offset % 97 == 0 && insidePair) { // stands for the position before the pair
                ASSERT_EQ(index.PositionAt(static_cast<std::uint64_t>(offset)).column,
                          expected.column - 4)
                    << when;
            }
            if (offset == whole.size())
                break;
            // A newline moves to column 0 of the next line. A high surrogate adds the pair's 4
            // bytes at once, so the low surrogate adds nothing. Any other character adds its UTF-8
            // length: é adds 2, € adds 3.
            const QChar c = whole.at(offset);
            if (c == u'\n')
                expected = {expected.line + 1, 0};
            else if (!c.isLowSurrogate())
                expected.column += c.isHighSurrogate() ? 4 : QString(c).toUtf8().size();
        }
        // Any offset past the end is clamped to the store's end position.
        EXPECT_EQ(index.PositionAt(index.CharacterCount() + 10), store.End()) << when;
    };
    expectMatches("as appended");

    // Past the first kBlockLines lines, so the edit lands in the second block and leaves the first
    // one untouched.
    const std::size_t edited = LogCharacterIndex::kBlockLines + 5;
    // Replaces text spanning three line breaks with text holding two. The line count drops by one,
    // and every later line and offset moves. Columns here are byte columns, as in the walk above.
    store.Replace({edited, 1}, {edited + 3, 2}, "\xf0\x9f\x98\x80\nnew\n");
    // Marks the index stale from the edited line onward. The checks that follow require every
    // later offset to be right again.
    index.Invalidate(edited);
    expectMatches("after an edit");

    // Taken before the Append, because text without a line break extends this last line, so the
    // invalidation must start there.
    const std::size_t lastLine = store.LineCount() - 1;
    store.Append("typed without a line break");
    store.AppendLines(MixedLines(LogCharacterIndex::kBlockLines));
    index.Invalidate(lastLine);
    expectMatches("after appends");
}

// Shows the pane and waits until it is exposed before asking for its accessible interface. Every
// test needs the text and editable-text interfaces, so SetUp stops the test if either one is
// missing.
class LogPaneAccessibleTest : public testing::Test {
protected:
    void SetUp() override {
        pane.resize(400, 200);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        accessible = QAccessible::queryAccessibleInterface(&pane);
        ASSERT_NE(accessible, nullptr);
        text = accessible->textInterface();
        editable = accessible->editableTextInterface();
        ASSERT_NE(text, nullptr);
        ASSERT_NE(editable, nullptr);
    }
    // The pane's plain text, against which the accessible answers are checked.
    QString Whole() const { return pane.toPlainText(); }

    LogPane pane;
    QAccessibleInterface* accessible = nullptr;
    QAccessibleTextInterface* text = nullptr;
    QAccessibleEditableTextInterface* editable = nullptr;
};

// Checks the defaults (role, the name "Log", editable and multi-line state), then checks that the
// name follows setAccessibleName.
TEST_F(LogPaneAccessibleTest, IsNamedEditableText) {
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Log"));
    EXPECT_TRUE(accessible->state().editable);
    EXPECT_TRUE(accessible->state().multiLine);
    pane.setAccessibleName(QStringLiteral("Received"));
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Received"));
}

TEST_F(LogPaneAccessibleTest, ReadsRangesOfTheWholeLog) {
    // More than two blocks, so reads cross block boundaries. Ranges beyond the text's length are
    // clamped by unsplit below.
    pane.AppendLines(MixedLines(2 * LogCharacterIndex::kBlockLines + 100));
    const QString whole = Whole();
    ASSERT_EQ(text->characterCount(), whole.size());

    const int end = static_cast<int>(whole.size());
    // The ranges cover empty ranges, one-unit ranges, a reversed range (100..50), ranges at the
    // very end, and a range running past the end.
    const struct {
        int from, to;
    } kRanges[] = {{0, 0},         {0, 1},
                   {0, 40},        {5, 6},
                   {40000, 40100}, {end - 30, end},
                   {end, end},     {60000, 60000 + 5000},
                   {100, 50},      {end - 5, end + 100}};
    // An offset between the two units of a pair stands for the one before it.
    auto unsplit = [&](int offset) {
        // Clamps to the end first, then steps back off a low surrogate, mirroring how the pane
        // treats a split pair.
        offset = std::min(offset, end);
        return offset > 0 && offset < end && whole.at(offset).isLowSurrogate() ? offset - 1
                                                                               : offset;
    };
    for (const auto& range : kRanges) {
        const int from = unsplit(range.from);
        const int to = unsplit(range.to);
        // A forward range gives the substring; a range whose clamped ends don't advance gives
        // empty text, so {100, 50} reads as "".
        EXPECT_EQ(text->text(range.from, range.to),
                  to > from ? whole.mid(from, to - from) : QString())
            << range.from << ".." << range.to;
    }
    // An end offset of -1 reads to the end of the text, here the last 12 units.
    EXPECT_EQ(text->text(end - 12, -1), whole.right(12));
}

// Checks that the pane's boundary queries match Qt's default implementation over a
// PlainTextAccessible holding the whole text, for five boundary kinds, all three query directions,
// and offsets near the start, near the end and spread across the log.
TEST_F(LogPaneAccessibleTest, FindsCharactersWordsAndLinesAsQtDoesOverTheWholeText) {
    pane.AppendLines(MixedLines(LogCharacterIndex::kBlockLines + 20));
    pane.AppendLines("Two sentences here. And one more\n");
    const QString whole = Whole();
    WholeText reference(whole);
    const int count = static_cast<int>(whole.size());

    std::vector<int> offsets = {0,  1,          2,          7,          8,        9,
                                50, count - 60, count - 40, count - 20, count - 1};
    // Each step multiplied by a fixed stride, modulo the length, scatters about forty more offsets
    // over the blocks.
    for (int step = 1; step < 40; ++step)
        offsets.push_back(static_cast<int>((step * 7919LL) % count)); // spread over the log
    using Query =
        QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
    // Pairs each query with a label, so one loop runs all three directions through member
    // pointers.
    const struct {
        const char* name;
        Query query;
    } kQueries[] = {{"at", &QAccessibleTextInterface::textAtOffset},
                    {"before", &QAccessibleTextInterface::textBeforeOffset},
                    {"after", &QAccessibleTextInterface::textAfterOffset}};
    for (const QAccessible::TextBoundaryType type :
         {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
          QAccessible::LineBoundary, QAccessible::ParagraphBoundary}) {
        for (const int offset : offsets) {
            for (const auto& query : kQueries) {
                int start = 0, end = 0, wantStart = 0, wantEnd = 0;
                // A call through the member pointer dispatches virtually, so it reaches the pane's
                // own override.
                const QString found = (text->*query.query)(offset, type, &start, &end);
                // Qualified calls, so that Qt's own implementation runs.
                QString expected;
                // The member pointer chooses which base-class query to call on the reference, so
                // both sides answer the same question.
                if (query.query == &QAccessibleTextInterface::textAtOffset)
                    expected = reference.QAccessibleTextInterface::textAtOffset(
                        offset, type, &wantStart, &wantEnd);
                else if (query.query == &QAccessibleTextInterface::textBeforeOffset)
                    expected = reference.QAccessibleTextInterface::textBeforeOffset(
                        offset, type, &wantStart, &wantEnd);
                else
                    expected = reference.QAccessibleTextInterface::textAfterOffset(
                        offset, type, &wantStart, &wantEnd);
                EXPECT_EQ(found, expected) << query.name << ' ' << offset << " type " << type;
                // The reported start and end must match as well as the text.
                EXPECT_EQ(std::pair(start, end), std::pair(wantStart, wantEnd))
                    << query.name << ' ' << offset << " type " << type;
            }
        }
    }
    // Qt's own search does not return from the very end of the text; the
    // pane finds nothing there, and the last line for the line boundaries.
    int start = 0, end = 0;
    EXPECT_EQ(text->textAtOffset(count, QAccessible::WordBoundary, &start, &end), QString());
    EXPECT_EQ(text->textAtOffset(-1, QAccessible::SentenceBoundary, &start, &end), QString());
    // An offset of -1 with line boundaries yields the last line, break included.
    EXPECT_EQ(text->textBeforeOffset(-1, QAccessible::LineBoundary, &start, &end),
              QStringLiteral("Two sentences here. And one more\n"));

    // The line at an offset comes with its line break.
    const int lastLine = static_cast<int>(whole.lastIndexOf(QStringLiteral("Two")));
    EXPECT_EQ(text->textAtOffset(lastLine + 5, QAccessible::LineBoundary, &start, &end),
              QStringLiteral("Two sentences here. And one more\n"));
    EXPECT_EQ(start, lastLine);
    // NoBoundary returns the whole text, whatever the offset.
    EXPECT_EQ(text->textAtOffset(lastLine + 5, QAccessible::NoBoundary, &start, &end), whole);
}

// The keyboard moves the pane's caret, and the interface reports it as an offset; the interface's
// setters move the pane in turn.
TEST_F(LogPaneAccessibleTest, CaretAndSelectionGoBothWays) {
    pane.AppendLines("first line\ncaf\xc3\xa9 \xf0\x9f\x98\x80 after\nlast\n");
    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_Down);
    QTest::keyClick(&pane, Qt::Key_End);
    const int secondLineEnd = static_cast<int>(Whole().indexOf(u'\n', 11));
    EXPECT_EQ(text->cursorPosition(), secondLineEnd);
    EXPECT_EQ(text->selectionCount(), 0);

    // c, a and f are one byte each and é is two, so offset 15 is byte column 5.
    text->setCursorPosition(15); // after "caf\u00e9", five bytes into the line
    EXPECT_EQ(pane.caret(), (LogPosition{1, 5}));
    // Shift+Right selects the space at 15, giving the selection 15..16.
    QTest::keyClick(&pane, Qt::Key_Right, Qt::ShiftModifier);
    int start = -1, end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::pair(start, end), std::pair(15, 16));

    // The emoji is two units; selecting it takes both, and an offset between
    // them stands for the one before the pair.
    text->setSelection(0, 18, 16);
    EXPECT_EQ(pane.selectedText(), QString::fromUtf8("\xf0\x9f\x98\x80"));
    // The caret ends at the second offset given to setSelection, here 16, the start of the pair.
    EXPECT_EQ(text->cursorPosition(), 16);
    // Offset 17 is inside the pair, so the caret settles at 16.
    text->setCursorPosition(17);
    EXPECT_EQ(text->cursorPosition(), 16);
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
    text->addSelection(0, 5);
    EXPECT_EQ(pane.selectedText(), QStringLiteral("first"));
}

// Edits made through the editable interface must change the pane's text, and offsets in a later
// block must still map to the right text after the lengths change.
TEST_F(LogPaneAccessibleTest, EditsChangeTheLogAndLaterOffsetsFollow) {
    pane.AppendLines(MixedLines(LogCharacterIndex::kBlockLines + 50));
    const QString before = Whole();
    const int far = static_cast<int>(before.size()) - 30; // in a later block

    // Inserts four units at offset 3, so text that was at `far` is now at far + 4, and the caret
    // ends just past the insertion at 3 + 4 = 7.
    editable->insertText(3, QStringLiteral("AB\nC"));
    QString expected = before;
    expected.insert(3, QStringLiteral("AB\nC"));
    EXPECT_EQ(Whole(), expected);
    EXPECT_EQ(text->text(far + 4, far + 20), expected.mid(far + 4, 16));
    EXPECT_EQ(text->cursorPosition(), 7);

    // Removes the units from 2 up to 10, which is eight units, matching expected.remove(2, 8).
    editable->deleteText(2, 10);
    expected.remove(2, 8);
    EXPECT_EQ(Whole(), expected);
    EXPECT_EQ(text->characterCount(), expected.size());

    // Two units become three, so everything after them shifts by one; the read at far − 10 checks
    // the later block after this shift.
    editable->replaceText(0, 2, QStringLiteral("\u00e9t\u00e9"));
    expected.replace(0, 2, QStringLiteral("\u00e9t\u00e9"));
    EXPECT_EQ(Whole(), expected);
    EXPECT_EQ(text->text(far - 10, far + 10), expected.mid(far - 10, 20));
}

TEST_F(LogPaneAccessibleTest, CharacterRectsAndPointsMeet) {
    pane.AppendLines("first line\nsecond line\n");
    const QRect rect = text->characterRect(13); // 'c' of "second"
    ASSERT_TRUE(rect.isValid());
    // The rectangle is in screen coordinates, so its center is mapped back into the viewport
    // before the containment check.
    EXPECT_TRUE(pane.viewport()->rect().contains(pane.viewport()->mapFromGlobal(rect.center())));
    // A point one pixel inside the rectangle's corner maps back to the same offset.
    EXPECT_EQ(text->offsetAtPoint(rect.topLeft() + QPoint(1, 1)), 13);
    // A point above and to the left of the viewport has no character, so the answer is -1.
    EXPECT_EQ(text->offsetAtPoint(pane.viewport()->mapToGlobal(QPoint(-5, -5))), -1);
}

// What the pane announces while a tool listens.
std::vector<std::pair<int, QString>> announcedInserts;

// Keeps only TextInserted events, each as its position and text, in the order they arrive.
void RecordInserts(QAccessibleEvent* event) {
    if (event->type() == QAccessible::TextInserted) {
        const auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
        announcedInserts.emplace_back(insert->changePosition(), insert->textInserted());
    }
}

// Thirty flow lines as one datagram's worth of compact lines.
CompactLines ThirtyFlowLines() {
    CompactLines lines;
    // A shared line format with default date-time settings in UTC.
    lines.format =
        std::make_shared<const LineFormat>(DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    std::int64_t previous = compact::kNoPrevious;
    // The flows differ in start time (one millisecond apart), source address, source port and
    // octets. Each WriteFlow call writes one compact line, so lineCount counts them.
    for (std::uint32_t i = 0; i < 30; ++i) {
        ReceivedFlow flow;
        flow.hasTimes = true;
        flow.startMs = 1'700'000'000'000 + i;
        flow.endMs = flow.startMs + 900;
        flow.source = FlowAddress::IPv4(0x0100000A + (i << 24));
        flow.destination = FlowAddress::IPv4(0x0200000A);
        flow.sourcePort = static_cast<std::uint16_t>(1000 + i);
        flow.destinationPort = 2055;
        flow.octets = 1500 * i;
        compact::WriteFlow(lines.bytes, flow.endMs + 100, previous, flow);
        ++lines.lineCount;
    }
    return lines;
}

// Appends about a million compact lines and requires that only the announced text, plus what gets
// painted, is actually formatted.
TEST_F(LogPaneAccessibleTest, AppendedLinesAreMeasuredWithoutMakingTheirText) {
    LogPaneAccessible::SetAnnouncerForTests(RecordInserts);
    announcedInserts.clear();
    pane.AppendLines("header\n");
    // "header" is six units plus its line break.
    EXPECT_EQ(text->characterCount(), 7); // the index exists from here on

    const CompactLines batch = ThirtyFlowLines();
    const std::uint64_t madeBefore = pane.store().CompactLinesFormatted();
    // 33,334 batches of thirty lines, 1,000,020 lines in all.
    constexpr int kBatches = 1'000'000 / 30 + 1;
    constexpr int kRefreshes = 8;
    QSignalSpy shown(&pane, &LogPane::appendedShown);
    for (int i = 1; i <= kBatches; ++i) {
        pane.AppendCompact(batch);
        // Waits at every 4,166th batch (8 times) and after the last one, so there are 9 points at
        // which the pane must show and announce.
        if (i % (kBatches / kRefreshes) == 0 || i == kBatches) {
            // The pane shows what was appended and announces it.
            const qsizetype before = shown.count();
            // Waits up to ten seconds for a new appendedShown signal before appending more.
            ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > before; }, 10'000));
        }
    }
    // The store's counter of formatted compact lines, measured as a difference so the header and
    // earlier work don't count.
    const std::uint64_t made = pane.store().CompactLinesFormatted() - madeBefore;
    const std::size_t refreshes = announcedInserts.size();
    LogPaneAccessible::SetAnnouncerForTests(nullptr);

    ASSERT_GE(refreshes, 1u);
    // At most kRefreshes + 2, that is 10 announcements.
    ASSERT_LE(refreshes, static_cast<std::size_t>(kRefreshes) + 2);
    // Each refresh makes the text it announces (at most kMaxAnnouncedCharacters,
    // lines of over 60 characters) and paints the lines in view.
    const std::uint64_t perRefresh = LogPaneAccessible::kMaxAnnouncedCharacters / 60 + 100;
    // The line count is printed only when the check fails.
    EXPECT_LE(made, refreshes * perRefresh) << "of " << pane.lineCount() << " lines";

    // What was announced is what tools read at those offsets, up to the end.
    for (const auto& [position, inserted] : announcedInserts)
        EXPECT_EQ(text->text(position, position + static_cast<int>(inserted.size())), inserted);
    const auto& [lastPosition, lastInserted] = announcedInserts.back();
    // The last announcement ends exactly at the character count, so none of the appended text went
    // unannounced.
    EXPECT_EQ(lastPosition + lastInserted.size(), text->characterCount());
    EXPECT_EQ(text->characterCount(), Whole().size());
}

} // namespace
