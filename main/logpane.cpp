#include "main/logpane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

LogPane::LogPane(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // An undo history of every appended batch would grow without bound.
    setUndoRedoEnabled(false);
}

void LogPane::Clear() {
    clear();
}

void LogPane::AppendLines(std::string_view lines) {
    if (lines.empty())
        return;
    QString text = QString::fromUtf8(lines.data(), static_cast<qsizetype>(lines.size()));
    // Text the user typed after the last line break stays a line of its own.
    if (document()->lastBlock().length() > 1)
        text.prepend(u'\n');

    QScrollBar* bar = verticalScrollBar();
    const bool followEnd = bar->value() == bar->maximum();

    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);

    if (followEnd)
        bar->setValue(bar->maximum());
}
