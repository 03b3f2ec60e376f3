/*
 * Presents the log pane to accessibility tools as one editable multi-line text addressed by
 * character offsets. The offsets map to the pane's line and column positions through index_, which
 * is built over the pane's store. Text is read straight from the store. Word, line and sentence
 * boundaries are found by copying a few lines around the offset into a PlainTextAccessible and
 * shifting its answers back. Caret, selection and edit requests go to the pane's setSelection and
 * replaceText. The pane's signals drive the announcements: text changes, appended text once it is
 * shown, and caret and selection moves, each kept in order.
 */
#include "main/logpaneaccessible.h"

#include "main/logpane.h"
#include "main/plaintextaccessible.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

constexpr std::size_t kLinesAround = 2;

// Tools count in int; a log beyond that many characters is cut off for them.
int ToOffset(std::uint64_t offset) {
    // Clamps rather than wraps: an offset of 3,000,000,000 becomes INT_MAX.
    return static_cast<int>(std::min<std::uint64_t>(offset, INT_MAX));
}

// Answers only for objects whose class name is LogPane and that really cast to it; any other
// object gets null.
QAccessibleInterface* CreateLogPaneAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String("LogPane"))
        return nullptr;
    auto* pane = qobject_cast<LogPane*>(object);
    return pane != nullptr ? new LogPaneAccessible(pane) : nullptr;
}

// Set by tests in place of the accessibility bridge.
LogPaneAccessible::Announcer testAnnouncer = nullptr;

// Announcements, and the work to prepare them, are skipped unless a test announcer is set or Qt
// reports an active accessibility client.
bool ToolsListen() {
    return testAnnouncer != nullptr || QAccessible::isActive();
}

// A test announcer, when set, replaces the bridge entirely, so tests see every event and tools see
// none.
void Announce(QAccessibleEvent* event) {
    if (testAnnouncer != nullptr)
        testAnnouncer(event);
    else
        QAccessible::updateAccessibility(event);
}

} // namespace

void LogPaneAccessible::SetAnnouncerForTests(Announcer announcer) {
    testAnnouncer = announcer;
}

void InstallLogPaneAccessibility() {
    // The static local runs the lambda only on the first call, so the factory is installed once
    // however often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(CreateLogPaneAccessible);
        return true;
    }();
    (void)installed;
}

LogPaneAccessible::LogPaneAccessible(LogPane* pane)
    : QAccessibleWidget(pane, QAccessible::EditableText), index_(pane->store()) {
    // With no listener, announcedEnd_ stays unset, so the first AnnounceAppended only records the
    // end instead of announcing the whole log.
    if (ToolsListen())
        announcedEnd_ = index_.CharacterCount();
    // Each connection is tied to connections_, so it ends with that object and no lambda runs with
    // a dead this.
    QObject::connect(pane, &LogPane::textAboutToChange, &connections_,
                     [this](LogPosition from, LogPosition to) { OnAboutToChange(from, to); });
    QObject::connect(pane, &LogPane::textChanged, &connections_,
                     [this](LogPosition from, LogPosition end) { OnChanged(from, end); });
    QObject::connect(pane, &LogPane::linesAppended, &connections_,
                     [this](std::size_t lastLine) { index_.Invalidate(lastLine); });
    QObject::connect(pane, &LogPane::appendedShown, &connections_, [this] { AnnounceAppended(); });
    QObject::connect(pane, &LogPane::caretMoved, &connections_, [this] { AnnounceCaret(); });
}

LogPane* LogPaneAccessible::pane() const {
    return static_cast<LogPane*>(widget());
}

void* LogPaneAccessible::interface_cast(QAccessible::InterfaceType type) {
    // Both text interfaces are this object; the casts pick the right base subobject.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString LogPaneAccessible::text(QAccessible::Text kind) const {
    // The value would be the whole log; tools read it through the text interface.
    if (kind == QAccessible::Value)
        return {};
    const QString text = QAccessibleWidget::text(kind);
    if (kind == QAccessible::Name && text.isEmpty())
        return QStringLiteral("Log");
    return text;
}

QAccessible::State LogPaneAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

// A negative offset stands for the end of the text.
LogPosition LogPaneAccessible::PositionAt(int offset) const {
    if (offset < 0)
        return pane()->store().End();
    return index_.PositionAt(static_cast<std::uint64_t>(offset));
}

int LogPaneAccessible::OffsetOf(LogPosition position) const {
    return ToOffset(index_.OffsetOf(position));
}

QString LogPaneAccessible::TextBetween(std::uint64_t from, std::uint64_t to) const {
    // An empty or reversed range gives empty text without touching the store.
    if (to <= from)
        return {};
    const std::string text =
        pane()->store().TextBetween(index_.PositionAt(from), index_.PositionAt(to));
    // The store holds UTF-8; Qt wants UTF-16.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// ---------------------------------------------------------------- reading

int LogPaneAccessible::characterCount() const {
    return ToOffset(index_.CharacterCount());
}

QString LogPaneAccessible::text(int startOffset, int endOffset) const {
    // A negative start counts from 0; a negative end reads to the end of the text.
    const std::uint64_t from = static_cast<std::uint64_t>(std::max(0, startOffset));
    const std::uint64_t to =
        endOffset < 0 ? index_.CharacterCount() : static_cast<std::uint64_t>(endOffset);
    return TextBetween(from, to);
}

QString LogPaneAccessible::TextAround(Around where, int offset,
                                      QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                      int* endOffset) const {
    *startOffset = *endOffset = -1;
    const std::uint64_t count = index_.CharacterCount();
    // An offset of -1 means the end of the text.
    if (offset == -1)
        offset = ToOffset(count);
    // Offsets past the end give nothing.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > count)
        return {};
    // With no boundary, only "at" has an answer: the whole text.
    if (boundaryType == QAccessible::NoBoundary) {
        if (where != Around::At)
            return {};
        *startOffset = 0;
        *endOffset = ToOffset(count);
        return TextBetween(0, count);
    }
    // Nothing is at the very end; Qt's own search would not return from there.
    if (where == Around::At && static_cast<std::uint64_t>(offset) == count &&
        boundaryType != QAccessible::LineBoundary && boundaryType != QAccessible::ParagraphBoundary)
        return {};

    // Boundaries are looked for in the lines around the offset: enough for
    // the line before or after it, and for a word or sentence before or after
    // it unless blank lines stand in between.
    const LogStore& store = pane()->store();
    const LogPosition at = index_.PositionAt(static_cast<std::uint64_t>(offset));
    // The piece spans kLinesAround lines on each side, cut at the first line and at the end of the
    // text.
    const std::size_t first = at.line > kLinesAround ? at.line - kLinesAround : 0;
    const std::size_t afterLast = at.line + kLinesAround + 1;
    const std::uint64_t pieceStart = index_.OffsetOf({first, 0});
    const std::uint64_t pieceEnd =
        afterLast < store.LineCount() ? index_.OffsetOf({afterLast, 0}) : count;
    PlainTextAccessible piece(TextBetween(pieceStart, pieceEnd));

    // The piece's search works in its own offsets: offset 250 in a piece starting at 200 is 50
    // locally.
    const int local = offset - static_cast<int>(pieceStart);
    QString found;
    switch (where) {
    case Around::Before:
        // The qualified call runs the interface's own search over the piece's text, not any
        // override.
        found = piece.QAccessibleTextInterface::textBeforeOffset(local, boundaryType, startOffset,
                                                                 endOffset);
        break;
    case Around::At:
        found = piece.QAccessibleTextInterface::textAtOffset(local, boundaryType, startOffset,
                                                             endOffset);
        break;
    case Around::After:
        found = piece.QAccessibleTextInterface::textAfterOffset(local, boundaryType, startOffset,
                                                                endOffset);
        break;
    }
    // Only offsets the search set are shifted back; a returned 45 becomes 245, and -1 stays -1.
    if (*startOffset >= 0)
        *startOffset = ToOffset(pieceStart + static_cast<std::uint64_t>(*startOffset));
    if (*endOffset >= 0)
        *endOffset = ToOffset(pieceStart + static_cast<std::uint64_t>(*endOffset));
    return found;
}

QString LogPaneAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    return TextAround(Around::Before, offset, boundaryType, startOffset, endOffset);
}

QString LogPaneAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
    return TextAround(Around::At, offset, boundaryType, startOffset, endOffset);
}

QString LogPaneAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const {
    return TextAround(Around::After, offset, boundaryType, startOffset, endOffset);
}

QRect LogPaneAccessible::characterRect(int offset) const {
    // Tools want screen coordinates, so the viewport rectangle's corner is mapped to global.
    const QRect inViewport = pane()->characterRect(PositionAt(offset));
    return {pane()->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size()};
}

int LogPaneAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint inViewport = pane()->viewport()->mapFromGlobal(point);
    // Points outside the viewport have no offset.
    if (!pane()->viewport()->rect().contains(inViewport))
        return -1;
    return OffsetOf(pane()->positionAt(inViewport));
}

QString LogPaneAccessible::attributes(int, int* startOffset, int* endOffset) const {
    // One plain style throughout.
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

// ---------------------------------------------------------------- caret and selection

int LogPaneAccessible::cursorPosition() const {
    // The caret's offset, clamped to int.
    return OffsetOf(pane()->caret());
}

void LogPaneAccessible::setCursorPosition(int position) {
    // Setting the cursor collapses any selection onto it.
    const LogPosition at = PositionAt(position);
    pane()->setSelection(at, at);
}

int LogPaneAccessible::selectionCount() const {
    // The pane has at most one selection: the range between anchor and caret when they differ.
    return pane()->anchor() != pane()->caret() ? 1 : 0;
}

void LogPaneAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = OffsetOf(std::min(pane()->anchor(), pane()->caret()));
    *endOffset = OffsetOf(std::max(pane()->anchor(), pane()->caret()));
}

void LogPaneAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0)
        pane()->setSelection(PositionAt(startOffset), PositionAt(endOffset));
}

void LogPaneAccessible::addSelection(int startOffset, int endOffset) {
    // The pane has one selection; a new one replaces it.
    setSelection(0, startOffset, endOffset);
}

void LogPaneAccessible::removeSelection(int selectionIndex) {
    // Collapses the selection onto the caret, keeping the caret where it is.
    if (selectionIndex == 0)
        pane()->setSelection(pane()->caret(), pane()->caret());
}

void LogPaneAccessible::scrollToSubstring(int startIndex, int endIndex) {
    // The end is shown first and the start last, so the start stays in view when both do not fit.
    pane()->ensureVisible(PositionAt(endIndex));
    pane()->ensureVisible(PositionAt(startIndex));
}

// ---------------------------------------------------------------- editing

void LogPaneAccessible::deleteText(int startOffset, int endOffset) {
    // Deleting is replacing with nothing, so it goes through the same change signals.
    pane()->replaceText(PositionAt(startOffset), PositionAt(endOffset), {});
}

void LogPaneAccessible::insertText(int offset, const QString& text) {
    const LogPosition at = PositionAt(offset);
    pane()->replaceText(at, at, text);
}

void LogPaneAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    pane()->replaceText(PositionAt(startOffset), PositionAt(endOffset), text);
}

// ---------------------------------------------------------------- announcements

void LogPaneAccessible::OnAboutToChange(LogPosition from, LogPosition to) {
    if (!ToolsListen())
        return;
    // Appended text not yet announced goes first, so that tools see the
    // changes in the order they happened.
    AnnounceAppended();
    // Offsets are taken before the change, while the positions still refer to the old text.
    changeStart_ = index_.OffsetOf(from);
    removedCharacters_ = index_.OffsetOf(to) - changeStart_;
}

void LogPaneAccessible::OnChanged(LogPosition from, LogPosition insertedEnd) {
    // The index is invalidated before offsets are read, or insertedEnd would be measured against
    // the old text.
    index_.Invalidate(from.line);
    if (!ToolsListen()) {
        // With no listener, the baseline is dropped, so a later append announcement starts afresh.
        announcedEnd_.reset();
        return;
    }
    const std::uint64_t inserted = index_.OffsetOf(insertedEnd) - changeStart_;
    // The announced end moves by the net change: 1000 announced, 5 removed and 3 inserted gives
    // 998.
    if (announcedEnd_)
        *announcedEnd_ = *announcedEnd_ - removedCharacters_ + inserted;
    // A change that removed and inserted nothing is not announced.
    if (inserted == 0 && removedCharacters_ == 0)
        return;

    const int position = ToOffset(changeStart_);
    // Tools are told how much went, not what it was: it is gone.
    const QString removed(static_cast<qsizetype>(
                              std::min<std::uint64_t>(removedCharacters_, kMaxAnnouncedCharacters)),
                          u' ');
    const QString added =
        TextBetween(changeStart_, changeStart_ + std::min(inserted, kMaxAnnouncedCharacters));
    // The event type follows what happened: insert only, remove only, or both.
    if (removed.isEmpty()) {
        QAccessibleTextInsertEvent event(pane(), position, added);
        Announce(&event);
    } else if (added.isEmpty()) {
        QAccessibleTextRemoveEvent event(pane(), position, removed);
        Announce(&event);
    } else {
        QAccessibleTextUpdateEvent event(pane(), position, removed, added);
        Announce(&event);
    }
}

void LogPaneAccessible::AnnounceAppended() {
    if (!ToolsListen()) {
        announcedEnd_.reset();
        return;
    }
    const std::uint64_t end = index_.CharacterCount();
    // Without a baseline, or when nothing lies past it, this only records the end and announces
    // nothing.
    if (!announcedEnd_ || end <= *announcedEnd_) {
        announcedEnd_ = end;
        return;
    }
    // At most the last kMaxAnnouncedCharacters appended characters are announced; min keeps the
    // subtraction from going below zero in a short log.
    const std::uint64_t from =
        std::max(*announcedEnd_, end - std::min(end, kMaxAnnouncedCharacters));
    announcedEnd_ = end;
    QAccessibleTextInsertEvent event(pane(), ToOffset(from), TextBetween(from, end));
    Announce(&event);
}

void LogPaneAccessible::AnnounceCaret() {
    if (!ToolsListen())
        return;
    // Every caret move is announced, even when the selection is unchanged.
    QAccessibleTextCursorEvent caret(pane(), cursorPosition());
    Announce(&caret);
    int start = cursorPosition();
    int end = start;
    selection(0, &start, &end);
    // With no selection, the announced range is the empty one at the caret.
    if (selectionCount() == 0)
        start = end = cursorPosition();
    // The selection event is sent only when the range differs from the last one announced.
    if (start == announcedSelectionStart_ && end == announcedSelectionEnd_)
        return;
    announcedSelectionStart_ = start;
    announcedSelectionEnd_ = end;
    QAccessibleTextSelectionEvent selected(pane(), start, end);
    Announce(&selected);
}
