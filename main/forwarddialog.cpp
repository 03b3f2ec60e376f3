/*
 * Edits the forwarding targets as text, one host:port per line. On OK every non-blank line is
 * parsed with ParseEndpoint. A line that fails keeps the dialog open with that line and its
 * problem shown, and only a list in which every line parsed replaces Targets().
 */
#include "main/forwarddialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

ForwardDialog::ForwardDialog(const std::vector<std::string>& targets, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ForwardDialog"));
    setWindowTitle(QStringLiteral("Forward to"));
    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Send every received datagram on, unchanged, to these collectors "
                       "(host:port, one a line; [::1]:2055 for IPv6). They see this computer "
                       "as the exporter. Leave empty to forward nothing."),
        this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    TargetsBox = new QPlainTextEdit(this);
    TargetsBox->setObjectName(QStringLiteral("TargetsBox"));
    TargetsBox->setAccessibleName(QStringLiteral("Targets"));
    // Each target is followed by a line break, so the user can type the next one straight after
    // the last.
    QString text;
    for (const std::string& target : targets)
        text += QString::fromStdString(target) + u'\n';
    TargetsBox->setPlainText(text);
    intro->setBuddy(TargetsBox);
    column->addWidget(TargetsBox);
    ProblemLabel = new QLabel(this);
    ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
    ProblemLabel->setAccessibleName(QStringLiteral("Problem"));
    column->addWidget(ProblemLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ForwardDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ForwardDialog::reject);
    column->addWidget(buttons);
}

void ForwardDialog::accept() {
    std::vector<Endpoint> targets;
    // Lines are trimmed and blank ones skipped, so an empty or all-blank box gives an empty list.
    for (const QString& line : TargetsBox->toPlainText().split(u'\n')) {
        const std::string text = line.trimmed().toStdString();
        if (text.empty())
            continue;
        Endpoint target;
        // The first failing line stops the parse: targets_ keeps its previous value and the dialog
        // stays open.
        if (const std::string problem = ParseEndpoint(text, target, false); !problem.empty()) {
            ProblemLabel->setText(QString::fromStdString(text + ": " + problem));
            return;
        }
        targets.push_back(std::move(target));
    }
    // Reached only when every line parsed; QDialog::accept then closes the dialog as accepted.
    targets_ = std::move(targets);
    QDialog::accept();
}
