/*
 * Drives the pane's LogSearchRunner from a bar. The field's text and Match case become the
 * runner's needle; Enter and Shift+Enter ask for the next or previous match from the pane's
 * selection; the runner's found, notFound and countChanged signals set the pane's selection and
 * the status label. match_ and matchNumber_ remember the last hit until a new needle, another hit
 * or an edit of the pane clears them. UpdateStatus combines them with the runner's running count
 * to choose the status text.
 */
#include "main/findbar.h"

#include "main/logpane.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

#include <algorithm>

namespace {

// A needle longer than this is cut: no line of the log is that long.
constexpr int kMaxNeedleCharacters = 4096;

// Uses the user's locale for digit grouping, as in "1,204".
QString Number(std::uint64_t value) {
    return QLocale().toString(static_cast<qulonglong>(value));
}

} // namespace

FindBar::FindBar(LogPane& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    setObjectName(QStringLiteral("FindBar1"));
    setAccessibleName(QStringLiteral("Find"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);

    auto* label = new QLabel(QStringLiteral("Find:"), this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("FindText1"));
    field_->setAccessibleName(QStringLiteral("Find"));
    field_->setMaxLength(kMaxNeedleCharacters);
    label->setBuddy(field_);
    matchCase_ = new QCheckBox(QStringLiteral("Match case"), this);
    matchCase_->setObjectName(QStringLiteral("MatchCase1"));
    matchCase_->setAccessibleName(QStringLiteral("Match case"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("FindStatus1"));
    status_->setAccessibleName(QStringLiteral("Find result"));
    status_->setTextFormat(Qt::PlainText);
    status_->setMinimumWidth(120);
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("FindClose1"));
    close_->setText(QStringLiteral("x"));
    close_->setAccessibleName(QStringLiteral("Close find bar"));
    close_->setToolTip(QStringLiteral("Close (Esc)"));

    row->addWidget(label);
    row->addWidget(field_, 1);
    row->addWidget(matchCase_);
    row->addWidget(status_);
    row->addWidget(close_);

    // All three controls are filtered so that Esc closes the bar from any of them. Enter is
    // handled only in the field.
    for (QWidget* control : {static_cast<QWidget*>(field_), static_cast<QWidget*>(matchCase_),
                             static_cast<QWidget*>(close_)})
        control->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, &FindBar::NeedleChanged);
    connect(matchCase_, &QCheckBox::toggled, this, &FindBar::NeedleChanged);
    connect(close_, &QToolButton::clicked, this, &FindBar::Close);

    LogSearchRunner& search = pane_.search();
    connect(&search, &LogSearchRunner::found, this, &FindBar::Found);
    connect(&search, &LogSearchRunner::notFound, this, &FindBar::NotFound);
    connect(&search, &LogSearchRunner::countChanged, this, &FindBar::UpdateStatus);
    // An edit moves what was found; a move of the user's own leaves it.
    connect(&pane_, &LogPane::textChanged, this, [this] {
        match_.reset();
        matchNumber_.reset();
    });
    connect(&pane_, &LogPane::caretMoved, this, &FindBar::UpdateStatus);
    hide();
}

void FindBar::Open() {
    if (pane_.caret() != pane_.anchor()) {
        // Only the selection's first line is taken, since a needle holds no line breaks.
        const QString selected = pane_.selectedText().section(u'\n', 0, 0);
        if (!selected.isEmpty())
            field_->setText(selected.left(kMaxNeedleCharacters));
    }
    const bool wasHidden = isHidden();
    show();
    field_->selectAll();
    field_->setFocus(Qt::ShortcutFocusReason);
    // A hidden bar left the runner with an empty needle in Close, so the needle must be set again.
    // Reopening a visible bar keeps the count it has.
    if (wasHidden)
        NeedleChanged(); // the count starts again
}

void FindBar::Close() {
    // The empty needle stops both the search and the count.
    pane_.search().SetNeedle(LogNeedle());
    match_.reset();
    hide();
    pane_.setFocus(Qt::OtherFocusReason);
}

// All state from the old needle is cleared before the new one is set, so the status never mixes
// the two.
void FindBar::NeedleChanged() {
    match_.reset();
    matchNumber_.reset();
    wrapped_ = notFound_ = false;
    const QByteArray needle = field_->text().toUtf8();
    pane_.search().SetNeedle(
        LogNeedle(std::string_view(needle.constData(), static_cast<std::size_t>(needle.size())),
                  matchCase_->isChecked()));
    UpdateStatus();
}

void FindBar::FindNext() {
    // Enter or a shortcut on a hidden bar only opens it; the next press searches.
    if (isHidden())
        return Open();
    if (field_->text().isEmpty())
        return;
    backward_ = false;
    // After the start of the selection, so that a match found before is passed.
    const LogPosition start = std::min(pane_.caret(), pane_.anchor());
    const bool selection = pane_.caret() != pane_.anchor();
    pane_.search().FindNext(selection ? LogPosition{start.line, start.column + 1} : start);
}

void FindBar::FindPrevious() {
    if (isHidden())
        return Open();
    if (field_->text().isEmpty())
        return;
    backward_ = true;
    pane_.search().FindPrevious(std::min(pane_.caret(), pane_.anchor()));
}

void FindBar::Found(const LogMatch& match, bool wrapped) {
    match_ = match;
    // The number is looked up again for the new match when UpdateStatus runs.
    matchNumber_.reset();
    wrapped_ = wrapped;
    notFound_ = false;
    pane_.setSelection(match.from, match.to);
    UpdateStatus();
}

void FindBar::NotFound() {
    match_.reset();
    notFound_ = true;
    UpdateStatus();
}

bool FindBar::MatchIsSelected() const {
    // min and max make the check independent of which end of the selection holds the caret.
    return match_ && std::min(pane_.caret(), pane_.anchor()) == match_->from &&
           std::max(pane_.caret(), pane_.anchor()) == match_->to;
}

void FindBar::UpdateStatus() {
    const LogSearchRunner& search = pane_.search();
    QString text;
    if (field_->text().isEmpty()) {
        text.clear();
    } else if (notFound_ || (search.CountDone() && search.Counted() == 0)) {
        text = QStringLiteral("no matches");
    } else if (MatchIsSelected()) {
        if (!matchNumber_)
            matchNumber_ = search.NumberOf(match_->from);
        // "+" marks a count still running, as in "3 of 1,204+".
        const QString total = Number(search.Counted()) + (search.CountDone() ? "" : "+");
        text = matchNumber_ ? QStringLiteral("%1 of %2").arg(Number(*matchNumber_), total)
                            : QStringLiteral("counting, %1 so far").arg(total);
        if (wrapped_)
            text += backward_ ? QStringLiteral(", wrapped to the end")
                              : QStringLiteral(", wrapped to the start");
    } else if (search.CountDone()) {
        text = search.Counted() == 1 ? QStringLiteral("1 match")
                                     : QStringLiteral("%1 matches").arg(Number(search.Counted()));
    } else {
        text = QStringLiteral("counting, %1 so far").arg(Number(search.Counted()));
    }
    // Unchanged text is not set again, so the accessible name changes, and is announced, only when
    // the status really changes.
    if (status_->text() == text)
        return;
    status_->setText(text);
    // Read by its name, which changes with it, so that readers tell the news.
    status_->setAccessibleName(text.isEmpty() ? QStringLiteral("Find result") : text);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
        // Both Return and the keypad's Enter search; any other key goes on to the field.
        if (watched == field_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (key->modifiers() & Qt::ShiftModifier)
                FindPrevious();
            else
                FindNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
