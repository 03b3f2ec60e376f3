// A plain string seen through the accessible text interface, so that Qt's own
// rules for characters, words, sentences and lines apply to it. The log pane
// uses it for the few lines around an offset; its tests for the whole text.
#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>

#include <utility>

class PlainTextAccessible : public QAccessibleTextInterface {
public:
    explicit PlainTextAccessible(QString text) : text_(std::move(text)) {}

    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        return text_.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(text_.size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        return {};
    }

private:
    QString text_;
};
