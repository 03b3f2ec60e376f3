/*
 * An editable, scrolling view of a LogStore's lines, where a position is a line and a UTF-8 byte
 * column and the selection runs between anchor_ and caret_. Appended batches go into the store at
 * once but reach the scroll bars and screen only when a single-shot 40 ms timer fires, which also
 * decides whether the view follows the end. Every edit passes through ReplaceInStore, which emits
 * textAboutToChange and textChanged around the change for listeners such as the search runner made
 * on first use. Painting measures only the visible lines, and widest_ grows as wider lines are
 * measured, setting the horizontal range.
 */
#include "main/logpane.h"

#include "logstore/snapshotsave.h"
#include "main/logpaneaccessible.h"

#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace {

constexpr int kMargin = 3;
// Appended lines reach the scroll bars and the screen at most this often, so
// that a stream of batches costs a few repaints a second rather than one each.
constexpr int kShowAppendedMs = 40;

// Scroll bar values are int, so line counts above INT_MAX are capped.
int ClampToInt(std::size_t value) {
    return static_cast<int>(std::min<std::size_t>(value, INT_MAX));
}

// UTF-8 continuation bytes are 10xxxxxx; caret moves skip them so that a column always starts a
// code point.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Text a key press may type: no control characters (Ctrl+letter, Escape, ...).
bool IsPrintable(const QString& text) {
    if (text.isEmpty())
        return false;
    // Tab passes as printable, since the pane types it as text.
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control && c != u'\t'; });
}

// Pasted or typed text keeps '\n' as its only line break.
QByteArray ToStoreText(QString text) {
    // CRLF is replaced before a lone CR, so "a\r\nb\rc" becomes "a\nb\nc" rather than having a
    // doubled break.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text.toUtf8();
}

} // namespace

LogPane::LogPane(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallLogPaneAccessibility();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setAccessibleName(QStringLiteral("Vertical"));
    horizontalScrollBar()->setAccessibleName(QStringLiteral("Horizontal"));
    setFocusPolicy(Qt::StrongFocus);
    // Lets input methods compose text into the pane, through inputMethodQuery and
    // inputMethodEvent.
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    showAppendedTimer_.setSingleShot(true);
    showAppendedTimer_.setInterval(kShowAppendedMs);
    connect(&showAppendedTimer_, &QTimer::timeout, this, &LogPane::ShowAppended);
    // A spill failure in the store reaches the window as spillFailed, with the reason.
    store_.SetSpillFailureHandler(
        [this](const std::string& reason) { emit spillFailed(QString::fromStdString(reason)); });
    // Gives the scroll bars their ranges for the empty store from the start.
    UpdateScrollBars();
}

void LogPane::Clear() {
    // Emitted before clearing, so listeners still see the old extent up to End().
    emit textAboutToChange({}, store_.End());
    store_.Clear();
    caret_ = anchor_ = {};
    wantedX_ = -1;
    widest_ = 0;
    // Otherwise a pending batch of appended lines would scroll the cleared view.
    showAppendedTimer_.stop();
    followFrom_ = -1;
    UpdateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
    emit textChanged({}, {});
    emit caretMoved();
}

void LogPane::AppendLines(std::string_view lines) {
    if (!lines.empty())
        AppendFollowing([&] { store_.AppendLines(lines); });
}

void LogPane::AppendCompact(const CompactLines& lines) {
    if (!lines.Empty())
        AppendFollowing([&] { store_.AppendCompact(lines); });
}

template <typename AppendToStore> void LogPane::AppendFollowing(AppendToStore append) {
    // Only the first batch of a timer period records where the view was: followFrom_ is the scroll
    // value if the view was at the end, else -1.
    if (!showAppendedTimer_.isActive()) {
        const QScrollBar* bar = verticalScrollBar();
        followFrom_ = bar->value() == bar->maximum() ? bar->value() : -1;
        showAppendedTimer_.start();
    }
    // A caret on the empty last line of the log would otherwise end up at the
    // start of the first appended line, and what the user types next would
    // join it. In an empty log the caret stays at the top.
    const bool caretAtEmptyEnd =
        !store_.Empty() && !HasSelection() && caret_ == store_.End() && caret_.column == 0;
    // The old last line, which appended text may continue, is what linesAppended reports.
    const std::size_t lastLine = store_.LineCount() - 1;
    append();
    // For example, a log "a\n" has lines "a" and "" with the caret at (1, 0); after "b\n" is
    // appended the caret moves to (2, 0).
    if (caretAtEmptyEnd)
        caret_ = anchor_ = store_.End();
    emit linesAppended(lastLine);
}

void LogPane::ShowAppended() {
    QScrollBar* bar = verticalScrollBar();
    // The user may have moved to the end meanwhile, or away from it.
    const bool followEnd = bar->value() == bar->maximum() || bar->value() == followFrom_;
    followFrom_ = -1;
    UpdateScrollBars();
    // With followFrom_ at 50 and the maximum at 50, the view moves to 70 once the range grows to
    // 70; a user who scrolled up to 30 stays there.
    if (followEnd)
        bar->setValue(bar->maximum());
    viewport()->update();
    // The search runner takes appended lines from this signal, that is, only once they are shown.
    emit appendedShown();
}

QString LogPane::toPlainText() const {
    // Builds the whole log as one string.
    const std::string text = store_.Text();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

BackgroundSave::Job LogPane::SaveJob(const QString& path) const {
    return LogSnapshotSaveJob(store_, path);
}

void LogPane::SaveToFile(const QString& path) const {
    SaveProgress progress;
    // Runs the same job as a background save, but on this thread, with a progress that nothing
    // watches.
    SaveJob(path)(progress);
}

QString LogPane::selectedText() const {
    const std::string text = store_.TextBetween(anchor_, caret_);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// ---------------------------------------------------------------- geometry

int LogPane::LineHeight() const {
    // At least 1, since VisibleLines and PositionAt divide by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int LogPane::VisibleLines() const {
    return std::max(1, viewport()->height() / LineHeight());
}

int LogPane::TextLeft() const {
    // Scrolling right moves the text left by the scroll value.
    return kMargin - horizontalScrollBar()->value();
}

int LogPane::XOf(LogPosition position) const {
    // Pixel width of the line's text up to the byte column.
    const std::string prefix = store_.Line(position.line).substr(0, position.column);
    return fontMetrics().horizontalAdvance(
        QString::fromUtf8(prefix.data(), static_cast<qsizetype>(prefix.size())));
}

LogPosition LogPane::LineAtX(std::size_t line, int x) const {
    const std::string bytes = store_.Line(line);
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QFontMetrics metrics = fontMetrics();
    // First character boundary at or right of x, then the nearer of it and
    // the one before.
    qsizetype low = 0;
    qsizetype high = text.size();
    // With boundaries at 0, 7 and 14 pixels and x = 9, the search stops at boundary 2; since 9 - 7
    // < 14 - 9, the caret goes to boundary 1.
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (metrics.horizontalAdvance(text.left(mid)) < x)
            low = mid + 1;
        else
            high = mid;
    }
    if (low > 0 && x - metrics.horizontalAdvance(text.left(low - 1)) <
                       metrics.horizontalAdvance(text.left(low)) - x)
        --low;
    // Never places a column between the two halves of a surrogate pair.
    if (low > 0 && low < text.size() && text.at(low).isLowSurrogate())
        --low;
    // Turns the QString length back into a UTF-8 byte column for the same prefix.
    return {line, static_cast<std::size_t>(text.left(low).toUtf8().size())};
}

LogPosition LogPane::PositionAt(const QPoint& viewportPoint) const {
    const int lineHeight = LineHeight();
    // Rounds down for points above the viewport, as when dragging upward: y = -1 with 16-pixel
    // lines gives row -1.
    const int row = viewportPoint.y() >= 0 ? viewportPoint.y() / lineHeight
                                           : (viewportPoint.y() - lineHeight + 1) / lineHeight;
    // Clamped to the log, so a point below the last line lands on the last line.
    const long long line =
        std::clamp<long long>(static_cast<long long>(verticalScrollBar()->value()) + row, 0,
                              static_cast<long long>(store_.LineCount()) - 1);
    return LineAtX(static_cast<std::size_t>(line), viewportPoint.x() - TextLeft());
}

void LogPane::UpdateScrollBars() {
    const int visible = VisibleLines();
    QScrollBar* vertical = verticalScrollBar();
    // The maximum lets the last line sit at the bottom of a full page; with fewer lines than fit,
    // it is 0.
    vertical->setRange(0, std::max(0, ClampToInt(store_.LineCount()) - visible));
    vertical->setPageStep(visible);
    vertical->setSingleStep(1);
    UpdateHorizontalScrollBar();
}

void LogPane::UpdateHorizontalScrollBar() {
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    // The range is widest_ plus both margins, less the viewport width.
    horizontal->setRange(0, std::max(0, widest_ + 2 * kMargin - width));
    horizontal->setPageStep(std::max(1, width));
    horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
}

// Only the horizontal range: the vertical one takes appended lines in
// ShowAppended, which also decides whether to follow the end.
void LogPane::NoteWidth(int width) {
    // widest_ only grows here; Clear and font changes reset it.
    if (width <= widest_)
        return;
    widest_ = width;
    UpdateHorizontalScrollBar();
}

void LogPane::ensureVisible(LogPosition position) {
    position = store_.Clamp(position);
    QScrollBar* vertical = verticalScrollBar();
    const int line = ClampToInt(position.line);
    const int visible = VisibleLines();
    if (line < vertical->value())
        vertical->setValue(line);
    else if (line >= vertical->value() + visible)
        vertical->setValue(line - visible + 1);

    // The line's full width is noted first, so the horizontal range covers x before the bar is set
    // to it; QScrollBar clamps values to its range.
    const std::string bytes = store_.Line(position.line);
    NoteWidth(fontMetrics().horizontalAdvance(
        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()))));
    QScrollBar* horizontal = horizontalScrollBar();
    const int x = XOf(position);
    // room leaves out both margins.
    const int room = viewport()->width() - 2 * kMargin;
    if (x < horizontal->value())
        horizontal->setValue(x);
    else if (x > horizontal->value() + room)
        horizontal->setValue(x - room);
}

// ---------------------------------------------------------------- painting

void LogPane::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& colours = palette();
    painter.fillRect(viewport()->rect(), colours.base());

    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = LineHeight();
    const int left = TextLeft();
    const std::size_t first = static_cast<std::size_t>(verticalScrollBar()->value());
    const std::size_t count = store_.LineCount();
    const LogPosition selectionFrom = std::min(caret_, anchor_);
    const LogPosition selectionTo = std::max(caret_, anchor_);
    int widest = 0;

    // The row shown only in part at the bottom is drawn too.
    for (int row = 0; first + row < count && row * lineHeight < viewport()->height(); ++row) {
        const std::size_t line = first + static_cast<std::size_t>(row);
        const std::string bytes = store_.Line(line);
        const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        const int y = row * lineHeight;
        const int width = metrics.horizontalAdvance(text);
        widest = std::max(widest, width);

        painter.setPen(colours.text().color());
        // Lines outside the selection are drawn once, in the text colour.
        if (!HasSelection() || line < selectionFrom.line || line > selectionTo.line) {
            painter.drawText(left, y + metrics.ascent(), text);
            continue;
        }
        // The selected part in the highlight colours; a selected line break
        // shows as a space's width after the line.
        const int from = line == selectionFrom.line ? XOf(selectionFrom) : 0;
        const int to =
            line == selectionTo.line ? XOf(selectionTo) : width + metrics.horizontalAdvance(u' ');
        const QRect selected(left + from, y, to - from, lineHeight);
        painter.fillRect(selected, colours.highlight());
        // The text is drawn normally, then again in the highlighted-text colour clipped to the
        // selection, so a glyph across the selection's edge takes both colours.
        painter.drawText(left, y + metrics.ascent(), text);
        painter.save();
        painter.setClipRect(selected);
        painter.setPen(colours.highlightedText().color());
        painter.drawText(left, y + metrics.ascent(), text);
        painter.restore();
    }

    if (hasFocus() && caret_.line >= first) {
        const std::size_t row = caret_.line - first;
        // VisibleLines() + 1 includes the bottom row shown only in part.
        if (row < static_cast<std::size_t>(VisibleLines() + 1))
            painter.fillRect(left + XOf(caret_), static_cast<int>(row) * lineHeight, 1, lineHeight,
                             colours.text());
    }
    // Widths measured here raise the horizontal range as wider lines come into view.
    NoteWidth(widest);
}

void LogPane::resizeEvent(QResizeEvent* event) {
    // A view at the end stays there, or a smaller pane would stop following.
    QScrollBar* vertical = verticalScrollBar();
    // Read before the base class's resize changes the range.
    const bool atEnd = vertical->value() == vertical->maximum();
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    if (atEnd)
        vertical->setValue(vertical->maximum());
}

void LogPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Widths were measured with the old font; the repaint measures them again.
        widest_ = 0;
        UpdateScrollBars();
        viewport()->update();
    }
}

void LogPane::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Repaints to show or hide the caret, which is drawn only with focus.
    viewport()->update();
}

void LogPane::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// ---------------------------------------------------------------- editing

LogPosition LogPane::NextCharacter(LogPosition from) const {
    const std::string line = store_.Line(from.line);
    if (from.column < line.size()) {
        ++from.column;
        while (from.column < line.size() && IsContinuationByte(line[from.column]))
            ++from.column;
        return from;
    }
    // At a line's end the next character is the next line's start; at the log's end the position
    // stays.
    if (from.line + 1 < store_.LineCount())
        return {from.line + 1, 0};
    return from;
}

LogPosition LogPane::PreviousCharacter(LogPosition from) const {
    if (from.column > 0) {
        const std::string line = store_.Line(from.line);
        --from.column;
        while (from.column > 0 && IsContinuationByte(line[from.column]))
            --from.column;
        return from;
    }
    // At a line's start the previous character is the end of the line before.
    if (from.line > 0)
        return {from.line - 1, store_.Line(from.line - 1).size()};
    return from;
}

void LogPane::MoveCaret(LogPosition to, bool select) {
    caret_ = store_.Clamp(to);
    // Without select, the selection collapses to the caret.
    if (!select)
        anchor_ = caret_;
    EnsureCaretVisible();
    viewport()->update();
    emit caretMoved();
}

void LogPane::setSelection(LogPosition anchor, LogPosition caret) {
    anchor_ = store_.Clamp(anchor);
    // Forgets the column remembered for vertical moves.
    wantedX_ = -1;
    MoveCaret(caret, true);
}

void LogPane::replaceText(LogPosition from, LogPosition to, const QString& text) {
    // The range becomes the selection, so InsertText replaces it.
    anchor_ = store_.Clamp(from);
    caret_ = store_.Clamp(to);
    InsertText(text);
}

LogPosition LogPane::ReplaceInStore(LogPosition from, LogPosition to, std::string_view text) {
    // Listeners get the range before the store changes, whichever order the two ends came in.
    emit textAboutToChange(std::min(from, to), std::max(from, to));
    const LogPosition start = std::min(store_.Clamp(from), store_.Clamp(to));
    // end is where the inserted text ends, and it becomes the caret.
    const LogPosition end = store_.Replace(from, to, text);
    emit textChanged(start, end);
    return end;
}

void LogPane::InsertText(const QString& text) {
    const QByteArray bytes = ToStoreText(text);
    caret_ =
        ReplaceInStore(anchor_, caret_,
                       std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    anchor_ = caret_;
    wantedX_ = -1;
    UpdateScrollBars();
    EnsureCaretVisible();
    viewport()->update();
    emit caretMoved();
}

void LogPane::DeleteSelectionOr(LogPosition other) {
    // With a selection, anchor to caret is removed; otherwise caret to other, one character either
    // way. Backspace at the log's start gives an empty range and removes nothing.
    const LogPosition from = HasSelection() ? anchor_ : other;
    caret_ = anchor_ = ReplaceInStore(from, caret_, {});
    wantedX_ = -1;
    UpdateScrollBars();
    EnsureCaretVisible();
    viewport()->update();
    emit caretMoved();
}

QRect LogPane::characterRect(LogPosition position) const {
    position = store_.Clamp(position);
    const auto line = store_.Line(position.line);
    const std::string_view bytes(line);
    const int x = XOf(position);
    int width = 1;
    // width is that of the code point at the column, or 1 past the line's end.
    if (position.column < bytes.size()) {
        std::size_t next = position.column + 1;
        while (next < bytes.size() && IsContinuationByte(bytes[next]))
            ++next;
        width = XOf({position.line, next}) - x;
    }
    // Far off-screen lines only need to land outside the view.
    const long long row = std::clamp<long long>(
        static_cast<long long>(position.line) - verticalScrollBar()->value(), -100000, 100000);
    // The clamp on row keeps row * LineHeight() well inside int for any line number.
    return QRect(TextLeft() + x, static_cast<int>(row) * LineHeight(), width, LineHeight());
}

void LogPane::CopySelection() const {
    if (HasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

bool LogPane::HandleMove(QKeyEvent* event) {
    enum class Step { Left, Right, Up, Down, PageUp, PageDown, LineStart, LineEnd, Top, Bottom };
    struct Binding {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        Step step;
    };
    static const Binding kBindings[] = {
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, Step::Left},
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, Step::Right},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Step::Up},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Step::Down},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, Step::PageUp},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, Step::PageDown},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, Step::LineStart},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, Step::LineEnd},
        {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, Step::LineStart},
        {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, Step::LineEnd},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, Step::Top},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, Step::Bottom},
    };
    for (const Binding& binding : kBindings) {
        // The select variant is checked first, so Shift with a move key extends the selection.
        const bool select = event->matches(binding.select);
        if (!select && !event->matches(binding.move))
            continue;
        const long long lines = static_cast<long long>(store_.LineCount());
        auto lineAcross = [&](long long by) {
            // wantedX_ keeps the x of the first vertical move, so Up or Down through a short line
            // returns to that x on a longer one; it is saved before MoveCaret and put back after.
            if (wantedX_ < 0)
                wantedX_ = XOf(caret_);
            const long long line =
                std::clamp<long long>(static_cast<long long>(caret_.line) + by, 0, lines - 1);
            const int x = wantedX_;
            MoveCaret(LineAtX(static_cast<std::size_t>(line), x), select);
            wantedX_ = x;
        };
        switch (binding.step) {
        case Step::Up:
            lineAcross(-1);
            return true;
        case Step::Down:
            lineAcross(1);
            return true;
        case Step::PageUp:
            // Page moves go by a screenful, clamped to the first and last lines.
            lineAcross(-VisibleLines());
            return true;
        case Step::PageDown:
            lineAcross(VisibleLines());
            return true;
        default:
            break;
        }
        // Every other move forgets the remembered x.
        wantedX_ = -1;
        switch (binding.step) {
        case Step::Left:
            MoveCaret(PreviousCharacter(caret_), select);
            break;
        case Step::Right:
            MoveCaret(NextCharacter(caret_), select);
            break;
        case Step::LineStart:
            MoveCaret({caret_.line, 0}, select);
            break;
        case Step::LineEnd:
            MoveCaret({caret_.line, store_.Line(caret_.line).size()}, select);
            break;
        case Step::Top:
            MoveCaret({0, 0}, select);
            break;
        // Only Step::Bottom reaches the default here.
        default:
            MoveCaret(store_.End(), select);
            break;
        }
        return true;
    }
    return false;
}

LogSearchRunner& LogPane::search() {
    // Made on first use, then kept in step with edits through textChanged and with appended lines
    // through appendedShown.
    if (!search_) {
        search_ = std::make_unique<LogSearchRunner>(store_);
        connect(this, &LogPane::textChanged, search_.get(), &LogSearchRunner::TextChanged);
        connect(this, &LogPane::appendedShown, search_.get(), &LogSearchRunner::LinesAppended);
    }
    return *search_;
}

void LogPane::selectAll() {
    anchor_ = {};
    MoveCaret(store_.End(), true);
}

bool LogPane::HandleEdit(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        CopySelection();
    } else if (event->matches(QKeySequence::Cut)) {
        CopySelection();
        // Cut deletes only a selection, never a single character.
        if (HasSelection())
            DeleteSelectionOr(caret_);
    } else if (event->matches(QKeySequence::Paste)) {
        InsertText(QGuiApplication::clipboard()->text());
    } else if (event->matches(QKeySequence::Delete)) {
        DeleteSelectionOr(NextCharacter(caret_));
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & Qt::ControlModifier)) {
        // Ctrl+Backspace is left to other handlers.
        DeleteSelectionOr(PreviousCharacter(caret_));
    } else if (event->matches(QKeySequence::InsertParagraphSeparator) ||
               event->matches(QKeySequence::InsertLineSeparator)) {
        InsertText(QStringLiteral("\n"));
    } else if (IsPrintable(event->text())) {
        // Reached only when no editing key above matched; control characters, as from Ctrl+letter,
        // are not typed.
        InsertText(event->text());
    } else {
        return false;
    }
    return true;
}

void LogPane::keyPressEvent(QKeyEvent* event) {
    if (HandleMove(event) || HandleEdit(event))
        event->accept();
    else
        QAbstractScrollArea::keyPressEvent(event);
}

bool LogPane::event(QEvent* event) {
    // Tab is handled here, before QWidget::event would use it to move focus, unless
    // tabChangesFocus_ is set.
    if (event->type() == QEvent::KeyPress && !tabChangesFocus_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
            InsertText(QStringLiteral("\t"));
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Editing keys belong to the pane, not to a shortcut of the window.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver these keys to keyPressEvent instead of firing a
        // window shortcut on the same key.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Paste) || key->matches(QKeySequence::SelectAll) ||
            key->matches(QKeySequence::Delete) ||
            (IsPrintable(key->text()) && !(key->modifiers() & Qt::ControlModifier))) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogPane::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is inserted; text still being composed is not shown.
    if (!event->commitString().isEmpty())
        InsertText(event->commitString());
    event->accept();
}

QVariant LogPane::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const long long row = static_cast<long long>(caret_.line) - verticalScrollBar()->value();
        const QRect inViewport(TextLeft() + XOf(caret_), static_cast<int>(row) * LineHeight(), 1,
                               LineHeight());
        // The input method wants widget coordinates, so the rectangle is shifted by the viewport's
        // place in the pane.
        return inViewport.translated(viewport()->pos());
    }
    case Qt::ImSurroundingText: {
        const std::string line = store_.Line(caret_.line);
        return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
    case Qt::ImCursorPosition: {
        const std::string prefix = store_.Line(caret_.line).substr(0, caret_.column);
        // The caret column in UTF-16 units, as Qt counts positions.
        return QString::fromUtf8(prefix.data(), static_cast<qsizetype>(prefix.size())).size();
    }
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    wantedX_ = -1;
    // Shift-click extends the selection from the anchor.
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LogPane::mouseMoveEvent(QMouseEvent* event) {
    // Dragging with the left button extends the selection.
    if (event->buttons() & Qt::LeftButton)
        MoveCaret(PositionAt(event->position().toPoint()), true);
}

void LogPane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mouseDoubleClickEvent(event);
    const LogPosition at = PositionAt(event->position().toPoint());
    // The caret moves to the point, and lineActivated reports its line.
    MoveCaret(at, false);
    emit lineActivated(at.line);
}
