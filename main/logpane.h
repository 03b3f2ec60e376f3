// The log pane: an editable plain-text pane that holds the log itself. The
// text lives in a LogStore, mostly as compact lines whose text is made when
// they are painted; the pane paints only the lines in view, so that appending
// a batch costs a copy, whatever the size of the log. Scroll bars and view catch up with appended
// lines a few times a second, not once per batch. No word wrap; both scroll bars; what the user
// types is part of the log and is saved with it.
#pragma once

#include "logstore/logsearchrunner.h"
#include "logstore/logstore.h"
#include "report/backgroundsave.h"
#include "report/log.h"

#include <QAbstractScrollArea>
#include <QString>
#include <QTimer>

#include <memory>

class LogPane : public QAbstractScrollArea, public Log {
    Q_OBJECT
public:
    explicit LogPane(QWidget* parent = nullptr);

    void Clear() override;
    void AppendLines(std::string_view lines) override;
    void AppendCompact(const CompactLines& lines) override;

    // The whole text, lines joined by '\n'.
    QString toPlainText() const;
    // Lines as an editor counts them: text ending in '\n' has an empty last line.
    qsizetype lineCount() const { return static_cast<qsizetype>(store_.LineCount()); }
    const LogStore& store() const { return store_; }

    // Saving the log as it is now to `path` (see logstore/snapshotsave.h):
    // the job, to run on another thread while the pane lives; and the same
    // job run here, which throws LogSaveError.
    BackgroundSave::Job SaveJob(const QString& path) const;
    void SaveToFile(const QString& path) const;

    // When set (the default), Tab moves the focus instead of typing a tab.
    void setTabChangesFocus(bool changes) { tabChangesFocus_ = changes; }

    // Finding and counting in the log on worker threads, made on first use;
    // it follows the pane's edits and appended lines.
    LogSearchRunner& search();

    // As Ctrl+C and Ctrl+A in the pane do.
    void copy() const { CopySelection(); }
    void selectAll();

    LogPosition caret() const { return caret_; }
    LogPosition anchor() const { return anchor_; }
    QString selectedText() const;

    // Selects from `anchor` to `caret` and brings the caret into view, as
    // moving it with Shift held would.
    void setSelection(LogPosition anchor, LogPosition caret);
    // Replaces the text between two positions as typing over a selection
    // would; the caret ends after the new text.
    void replaceText(LogPosition from, LogPosition to, const QString& text);
    void ensureVisible(LogPosition position);
    // Where the character at `position` is painted, in viewport coordinates
    // (a caret's width after the end of a line).
    QRect characterRect(LogPosition position) const;
    LogPosition positionAt(const QPoint& viewportPoint) const { return PositionAt(viewportPoint); }

signals:
    // Around every change of the text other than appended lines: an edit, or
    // Clear (from the start to the old end).
    void textAboutToChange(LogPosition from, LogPosition to);
    void textChanged(LogPosition from, LogPosition insertedEnd);
    // Lines were appended after line `lastLine`, which may have gained text.
    void linesAppended(std::size_t lastLine);
    // Appended lines reached the view (at most every few tens of ms).
    void appendedShown();
    void caretMoved();
    // A double click on line `line`: show what made it.
    void lineActivated(std::size_t line);
    // The store could not move old lines to its spill file; they stay in
    // memory. Emitted once, from inside an append: connect queued to show it.
    void spillFailed(const QString& reason);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool HandleMove(QKeyEvent* event);
    bool HandleEdit(QKeyEvent* event);
    void MoveCaret(LogPosition to, bool select);
    void InsertText(const QString& text);
    LogPosition ReplaceInStore(LogPosition from, LogPosition to, std::string_view text);
    void DeleteSelectionOr(LogPosition other);
    bool HasSelection() const { return caret_ != anchor_; }
    void CopySelection() const;

    LogPosition NextCharacter(LogPosition from) const;
    LogPosition PreviousCharacter(LogPosition from) const;
    LogPosition LineAtX(std::size_t line, int x) const;
    LogPosition PositionAt(const QPoint& viewportPoint) const;
    int XOf(LogPosition position) const;
    int LineHeight() const;
    int VisibleLines() const;
    int TextLeft() const;

    void UpdateScrollBars();
    void UpdateHorizontalScrollBar();
    // Brings scroll bars and view up to date with the lines appended since
    // the last time, following the end if the view was there.
    void ShowAppended();
    void EnsureCaretVisible() { ensureVisible(caret_); }
    // Around every append: keeps a caret on the empty last line at the end.
    template <typename AppendToStore> void AppendFollowing(AppendToStore append);
    void NoteWidth(int width);

    LogStore store_;
    // After the store: its worker threads end before the store goes.
    std::unique_ptr<LogSearchRunner> search_;
    LogPosition caret_;
    LogPosition anchor_;
    // Where Up and Down aim, so that passing a short line keeps the column.
    int wantedX_ = -1;
    int widest_ = 0; // widest line measured so far, for the horizontal range
    bool tabChangesFocus_ = true;
    QTimer showAppendedTimer_;
    // Scroll position at the first append not yet shown, when that was the
    // end of the text; -1 when the view was elsewhere.
    int followFrom_ = -1;
};
