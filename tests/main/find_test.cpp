// Find and Go to Line in the main window, driven from the keyboard as a user
// would: Ctrl+F, typing, Enter, F3, Shift+F3, Esc and Ctrl+G, with the
// selection, the scroll position and what the bar says after each.
#include "interceptors.h"

#include "main/findbar.h"
#include "main/logpane.h"
#include "main/main.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class FindTest : public testing::Test {
protected:
    void SetUp() override {
        // A fixed US English locale keeps any locale-dependent formatting steady, so the strings
        // compared below do not depend on the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<TForm1>(dir.filePath(QStringLiteral("halvoren.ini")),
                                          [] { return std::vector<std::string>{"127.0.0.1"}; });
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        pane = window->Memo1;
        bar = window->FindBar1;
        // 400 lines; "Needle" on lines 50, 150 and 250 (from 0), after some text.
        std::string text = "time,version,count,peer\n";
        for (int i = 1; i < 400; ++i) {
            text += "line " + std::to_string(i);
            if (i == 50 || i == 150 || i == 250)
                text += " has a Needle in it";
            text += '\n';
        }
        // The spy must exist before AppendLines, or a quick appendedShown signal could be missed
        // and the wait would time out.
        QSignalSpy shown(pane, &LogPane::appendedShown);
        pane->AppendLines(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0; }, 10'000));
        pane->setSelection({0, 0}, {0, 0});
        pane->setFocus();
    }

    // Sends the key to whichever widget has focus, as a real key press would, so shortcuts and
    // Enter reach the pane or the find field depending on where focus is.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
    }

    // Waits for the selection to be `line`'s "needle" and checks it in view.
    void ExpectMatchOn(std::size_t line) {
        const LogPosition from{line,
                               std::string("line " + std::to_string(line) + " has a ").size()};
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return pane->anchor() == from && pane->caret().line == line; }, 10'000))
            << "selection at " << pane->anchor().line << ":" << pane->anchor().column;
        EXPECT_EQ(pane->selectedText().toLower(), QStringLiteral("needle"));
        const int top = pane->verticalScrollBar()->value();
        // The visible rows are the viewport height divided by the line spacing; the line counts as
        // in view when top <= line < top + rows.
        const int rows = pane->viewport()->height() / pane->fontMetrics().lineSpacing();
        EXPECT_LE(top, static_cast<int>(line));
        EXPECT_LT(static_cast<int>(line), top + rows);
    }

    bool StatusIs(const QString& text) {
        // The status is updated after typing or a search, not at once, so this polls for up to 10
        // s.
        return QTest::qWaitFor([&] { return bar->status()->text() == text; }, 10'000);
    }

    QTemporaryDir dir;
    std::unique_ptr<TForm1> window;
    LogPane* pane = nullptr;
    FindBar* bar = nullptr;
};

TEST_F(FindTest, TheEditMenuHoldsItsItemsWithTheirKeys) {
    QStringList items;
    // Separators are skipped; each remaining item is paired with its shortcut's text.
    for (QAction* action : window->Edit1->actions()) {
        if (!action->isSeparator())
            items << action->text() + " " + action->shortcut().toString();
    }
    EXPECT_EQ(items, (QStringList{"Find... Ctrl+F", "Find Next F3", "Find Previous Shift+F3",
                                  "Go to Line... Ctrl+G", "Copy Ctrl+C", "Select All Ctrl+A"}));
}

TEST_F(FindTest, FindsFromTheKeyboardWrapsAndClosesWithEscape) {
    EXPECT_FALSE(bar->isVisible());
    Key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), bar->field());

    // The text holds "Needle", so typing "NEEDLE" shows that matching ignores case by default.
    QTest::keyClicks(bar->field(), QStringLiteral("NEEDLE")); // without case
    EXPECT_TRUE(StatusIs(QStringLiteral("3 matches")));
    Key(Qt::Key_Return);
    ExpectMatchOn(50);
    EXPECT_TRUE(StatusIs(QStringLiteral("1 of 3")));
    // What assistive tools read: the match as the pane's selection, the news
    // as the status's name.
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(pane)->textInterface();
    ASSERT_NE(text, nullptr);
    int start = -1, end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), QStringLiteral("Needle"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bar->status())->text(QAccessible::Name),
              QStringLiteral("1 of 3"));

    Key(Qt::Key_F3);
    ExpectMatchOn(150);
    EXPECT_TRUE(StatusIs(QStringLiteral("2 of 3")));
    Key(Qt::Key_Return);
    ExpectMatchOn(250);
    Key(Qt::Key_Return); // past the end: from the start again, and the bar says so
    ExpectMatchOn(50);
    EXPECT_TRUE(StatusIs(QStringLiteral("1 of 3, wrapped to the start")));

    Key(Qt::Key_F3, Qt::ShiftModifier);
    ExpectMatchOn(250);
    EXPECT_TRUE(StatusIs(QStringLiteral("3 of 3, wrapped to the end")));
    Key(Qt::Key_Return, Qt::ShiftModifier);
    ExpectMatchOn(150);
    EXPECT_EQ(pane->verticalScrollBar()->value(), 150) << "moving up scrolls just enough";

    bar->matchCase()->setChecked(true);
    // With match case on, "NEEDLE" no longer matches "Needle" anywhere.
    EXPECT_TRUE(StatusIs(QStringLiteral("no matches")));
    bar->matchCase()->setChecked(false);

    Key(Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), pane);
    // Esc only hides the bar; the last match stays selected.
    EXPECT_EQ(pane->selectedText(), QStringLiteral("Needle"));
}

TEST_F(FindTest, TheFieldStartsWithTheSelectionAndTypingStartsOver) {
    pane->setSelection({3, 0}, {3, 6}); // "line 3"
    Key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(bar->field()->text(), QStringLiteral("line 3"));
    // "line 3", "line 30".."39", "line 300".."399"
    EXPECT_TRUE(StatusIs(QStringLiteral("111 matches")));
    Key(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->anchor() == LogPosition{30, 0}; }, 10'000));
    EXPECT_TRUE(StatusIs(QStringLiteral("2 of 111")));

    QTest::keyClick(bar->field(), Qt::Key_End);
    QTest::keyClicks(bar->field(), QStringLiteral("9 "));
    EXPECT_TRUE(StatusIs(QStringLiteral("no matches")));
    QTest::keyClick(bar->field(), Qt::Key_Backspace);
    EXPECT_TRUE(StatusIs(QStringLiteral("11 matches")));
    Key(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->anchor() == LogPosition{39, 0}; }, 10'000));
}

TEST_F(FindTest, GoToLineMovesTheCaretToThatLineCountingTheHeaderAsOne) {
    AnswerNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Go to Line"));
        EXPECT_EQ(dialog->intValue(), 1);
        auto* number = dialog->findChild<QSpinBox*>();
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->accessibleName(), QStringLiteral("Line number"));
        EXPECT_EQ(number->maximum(), 401); // 399 lines, the header and the empty last line
        dialog->setIntValue(300);
        dialog->accept();
    });
    Key(Qt::Key_G, Qt::ControlModifier);
    EXPECT_EQ(pane->caret(), (LogPosition{299, 0}));
    EXPECT_EQ(pane->anchor(), pane->caret());
    const int top = pane->verticalScrollBar()->value();
    EXPECT_LE(top, 299);
    EXPECT_GT(top + pane->viewport()->height() / pane->fontMetrics().lineSpacing(), 299);
    // After the dialog closes, focus must be back in the pane so that keys reach it.
    EXPECT_EQ(window->focusWidget(), pane);
}

} // namespace
