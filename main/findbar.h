// The find bar under the log: a text field (Enter finds the next match,
// Shift+Enter the previous one), "Match case", what the count says ("3 of
// 1,204", counted in the background; "no matches") and a close button (Esc).
// A match becomes the pane's selection, scrolled into view and announced as
// the user's own moves are. The search runs on the pane's worker threads;
// typing, or closing the bar, cancels it.
#pragma once

#include "logstore/logsearch.h"

#include <QWidget>

#include <cstdint>
#include <optional>

class LogPane;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(LogPane& pane, QWidget* parent = nullptr);

    // Shows the bar with the field focused, holding the pane's selection (its
    // first line) when there is one.
    void Open();
    // Hides the bar and ends its search and count.
    void Close();
    // The match after the selection's start (or from the caret), and the one
    // before it; each wraps at the ends of the log.
    void FindNext();
    void FindPrevious();

    QLineEdit* field() const { return field_; }
    QCheckBox* matchCase() const { return matchCase_; }
    QLabel* status() const { return status_; }
    QToolButton* closeButton() const { return close_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NeedleChanged();
    void Found(const LogMatch& match, bool wrapped);
    void NotFound();
    void UpdateStatus();
    bool MatchIsSelected() const;

    LogPane& pane_;
    QLineEdit* field_;
    QCheckBox* matchCase_;
    QLabel* status_;
    QToolButton* close_;
    // The match last found while it is still the pane's selection, and
    // which of all it is, once known.
    std::optional<LogMatch> match_;
    std::optional<std::uint64_t> matchNumber_;
    bool wrapped_ = false;
    bool backward_ = false;
    bool notFound_ = false;
};
