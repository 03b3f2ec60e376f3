// What assistive tools (screen readers, automation through the desktop's
// accessibility bus) see of the log pane: editable text named "Log", read and
// edited by character offsets over the whole log. A request reads only the
// lines it covers; offsets come from a block index that appended lines only
// extend. Changes are announced as text events: appended lines once each time
// they reach the view, edits and caret moves as they happen.
#pragma once

#include "main/logcharacterindex.h"

#include <QAccessibleWidget>
#include <QObject>

#include <cstdint>
#include <optional>

class LogPane;

class LogPaneAccessible : public QAccessibleWidget,
                          public QAccessibleTextInterface,
                          public QAccessibleEditableTextInterface {
public:
    explicit LogPaneAccessible(LogPane* pane);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // An announced change carries at most this many characters: an append
    // larger than that is announced by its end, a removal by its start.
    static constexpr std::uint64_t kMaxAnnouncedCharacters = 1 << 16;

    // For tests: announcements go to `announcer` as if a tool listened on the
    // accessibility bridge; nullptr goes back to the bridge.
    using Announcer = void (*)(QAccessibleEvent* event);
    static void SetAnnouncerForTests(Announcer announcer);

private:
    enum class Around { Before, At, After };

    LogPane* pane() const;
    LogPosition PositionAt(int offset) const;
    int OffsetOf(LogPosition position) const;
    QString TextBetween(std::uint64_t from, std::uint64_t to) const;
    QString TextAround(Around where, int offset, QAccessible::TextBoundaryType boundaryType,
                       int* startOffset, int* endOffset) const;

    void OnAboutToChange(LogPosition from, LogPosition to);
    void OnChanged(LogPosition from, LogPosition insertedEnd);
    void AnnounceAppended();
    void AnnounceCaret();

    LogCharacterIndex index_;
    // Context of the connections to the pane, so that they end with this.
    QObject connections_;
    // Where the text known to tools ends: appended text after it is not yet
    // announced. Unknown while no tool listens, so that nothing is counted.
    std::optional<std::uint64_t> announcedEnd_;
    std::uint64_t changeStart_ = 0;
    std::uint64_t removedCharacters_ = 0;
    int announcedSelectionStart_ = 0;
    int announcedSelectionEnd_ = 0;
};

// Lets Qt build a LogPaneAccessible for every LogPane; safe to call again.
void InstallLogPaneAccessibility();
