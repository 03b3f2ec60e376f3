// The log pane: batches appended as lines, editing by keyboard and mouse,
// following the end, and saving what it shows.
#include "main/logpane.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class LogPaneTest : public testing::Test {
protected:
    void SetUp() override {
        pane.resize(300, 120);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        pane.setFocus();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&pane, key, modifiers);
    }
    // One key press per character, each carrying its text, as a keyboard
    // layout with that character would send it.
    void Type(const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(&pane, &press);
        }
    }
    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, pane.viewport()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(pane.viewport(), &event);
    }
    int LineY(int line) const { return line * pane.fontMetrics().lineSpacing() + 2; }

    LogPane pane;
};

TEST_F(LogPaneTest, AppendsBatchesAsLinesAndClears) {
    pane.AppendLines("time,version,count,peer\n");
    pane.AppendLines("a,5,1,10.0.0.1\nb,5,2,10.0.0.1\n");
    pane.AppendLines("");
    EXPECT_EQ(pane.toPlainText(),
              QStringLiteral("time,version,count,peer\na,5,1,10.0.0.1\nb,5,2,10.0.0.1\n"));
    EXPECT_EQ(pane.lineCount(), 4); // three lines and the empty one after the last break

    pane.AppendLines("caf\xc3\xa9\n"); // UTF-8
    EXPECT_TRUE(pane.toPlainText().endsWith(QString::fromUtf8("caf\u00e9\n")));

    pane.Clear();
    EXPECT_TRUE(pane.toPlainText().isEmpty());
    EXPECT_EQ(pane.lineCount(), 1);
}

TEST_F(LogPaneTest, TextTypedAtTheEndIsKeptAndTheNextBatchStartsOnANewLine) {
    pane.AppendLines("first\n");
    Key(Qt::Key_End, Qt::ControlModifier);
    Type(QStringLiteral("my note"));
    pane.AppendLines("second\n");
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("first\nmy note\nsecond\n"));
    // The caret stayed in the typed line.
    Type(QStringLiteral("!"));
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("first\nmy note!\nsecond\n"));
}

TEST_F(LogPaneTest, ACaretOnTheEmptyLastLineStaysAtTheEndAsLinesArrive) {
    pane.AppendLines("first\n");
    Key(Qt::Key_End, Qt::ControlModifier);
    pane.AppendLines("second\nthird\n");
    EXPECT_EQ(pane.caret(), (LogPosition{3, 0}));
    // A note typed now starts its own line instead of joining a log line.
    Type(QStringLiteral("note"));
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("first\nsecond\nthird\nnote"));

    // A caret or selection elsewhere is left where the user put it.
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    pane.AppendLines("fourth\n");
    EXPECT_EQ(pane.caret(), (LogPosition{0, 1}));
    EXPECT_EQ(pane.selectedText(), QStringLiteral("f"));
}

TEST_F(LogPaneTest, EnterSplitsAndBackspaceAndDeleteJoinLines) {
    pane.AppendLines("abc\ndef\n");
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_Right);
    Key(Qt::Key_Return);
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("a\nbc\ndef\n"));
    Key(Qt::Key_Backspace);
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("abc\ndef\n"));
    Key(Qt::Key_End);
    Key(Qt::Key_Delete);
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("abcdef\n"));
    Key(Qt::Key_Down);
    Key(Qt::Key_Backspace); // at the start of the empty last line
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("abcdef"));
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_Backspace); // nothing before the start
    Key(Qt::Key_End, Qt::ControlModifier);
    Key(Qt::Key_Delete); // nothing after the end
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("abcdef"));
}

TEST_F(LogPaneTest, SelectsWithShiftAndCopiesCutsAndPastes) {
    pane.AppendLines("abc\ndef\nghi\n");
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_Right);
    Key(Qt::Key_End, Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(pane.selectedText(), QStringLiteral("bc\nd"));
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("bc\nd"));

    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("aef\nghi\n"));

    QGuiApplication::clipboard()->setText(QStringLiteral("1\r\n2\n3"));
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("a1\n2\n3ef\nghi\n"));

    Key(Qt::Key_A, Qt::ControlModifier);
    Type(QStringLiteral("all"));
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("all"));
}

TEST_F(LogPaneTest, MouseClickPlacesTheCaretAndDragSelects) {
    pane.AppendLines("abc\ndef\nghi\n");
    Mouse(QEvent::MouseButtonPress, QPoint(0, LineY(1)), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, QPoint(0, LineY(1)), Qt::NoButton);
    EXPECT_EQ(pane.caret(), (LogPosition{1, 0}));
    Type(QStringLiteral(">"));
    EXPECT_EQ(pane.toPlainText(), QStringLiteral("abc\n>def\nghi\n"));

    Mouse(QEvent::MouseButtonPress, QPoint(0, LineY(0)), Qt::LeftButton);
    Mouse(QEvent::MouseMove, QPoint(250, LineY(1)), Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, QPoint(250, LineY(1)), Qt::NoButton);
    EXPECT_EQ(pane.selectedText(), QStringLiteral("abc\n>def"));
}

TEST_F(LogPaneTest, TakesInputMethodText) {
    pane.AppendLines("x\n");
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\u00e9t\u00e9"));
    QCoreApplication::sendEvent(&pane, &commit);
    EXPECT_EQ(pane.toPlainText(), QString::fromUtf8("\u00e9t\u00e9x\n"));
    EXPECT_EQ(pane.caret(), (LogPosition{0, 5}));
}

TEST_F(LogPaneTest, FollowsTheEndOnlyWhenTheViewWasAtTheEnd) {
    QScrollBar* bar = pane.verticalScrollBar();
    // Appended lines reach the scroll bar a little later; wait for its range,
    // and for the view at the end when it follows.
    auto shown = [&](bool atEnd) {
        const int visible = pane.viewport()->height() / pane.fontMetrics().lineSpacing();
        const int expected = std::max(0, static_cast<int>(pane.lineCount()) - visible);
        return QTest::qWaitFor(
            [&] { return bar->maximum() == expected && (!atEnd || bar->value() == expected); },
            5000);
    };
    std::string batch;
    for (int i = 0; i < 200; ++i)
        batch += "line " + std::to_string(i) + "\n";
    pane.AppendLines(batch);
    ASSERT_TRUE(shown(true));
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    pane.AppendLines(batch);
    pane.AppendLines(batch);
    ASSERT_TRUE(shown(true));

    bar->setValue(10); // the user scrolled up to read
    pane.AppendLines(batch);
    ASSERT_TRUE(shown(false));
    EXPECT_EQ(bar->value(), 10);
    EXPECT_GT(bar->maximum(), 10);

    // Scrolling up while appended lines are still on their way keeps the view.
    bar->setValue(bar->maximum());
    pane.AppendLines(batch);
    bar->setValue(20);
    ASSERT_TRUE(shown(false));
    EXPECT_EQ(bar->value(), 20);

    // The widest line painted sets the horizontal range.
    pane.AppendLines(std::string(400, 'w') + "\n");
    ASSERT_TRUE(shown(false));
    bar->setValue(bar->maximum());
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane.horizontalScrollBar()->maximum() > 0; }, 5000));

    // Making the pane smaller while it shows the end keeps it following.
    pane.resize(300, 80);
    EXPECT_EQ(bar->value(), bar->maximum());
    pane.AppendLines(batch);
    ASSERT_TRUE(shown(true));
}

TEST_F(LogPaneTest, SavesWhatItShowsWithCrLf) {
    pane.AppendLines("time,version,count,peer\n1/2/2024 10:00:00,5,1,10.0.0.1\n");
    Key(Qt::Key_End, Qt::ControlModifier);
    Type(QString::fromUtf8("note \u00e9"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    pane.SaveToFile(path);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("time,version,count,peer\r\n"
                                          "1/2/2024 10:00:00,5,1,10.0.0.1\r\n"
                                          "note \xc3\xa9\r\n"));
}

} // namespace
