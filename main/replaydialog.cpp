/*
 * Builds the Replay Capture form: the target text, a choice between the capture's own timing
 * scaled by a factor and a fixed datagram rate, a pass count, and a label for problems. Pace and
 * Passes read the widgets directly whenever they are called. Target is set only by accept, and
 * only once the typed text parses as an endpoint. A bad entry therefore keeps the dialog open with
 * the parser's message shown and the previous target kept.
 */
#include "main/replaydialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

ReplayDialog::ReplayDialog(const QString& target, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ReplayDialog"));
    setWindowTitle(QStringLiteral("Replay Capture"));
    auto* form = new QFormLayout(this);
    TargetBox = new QLineEdit(target, this);
    TargetBox->setObjectName(QStringLiteral("TargetBox"));
    TargetBox->setAccessibleName(QStringLiteral("Send to"));
    TargetBox->setPlaceholderText(QStringLiteral("host:port"));
    form->addRow(QStringLiteral("Send to:"), TargetBox);
    // Both radio buttons have this dialog as their parent, so Qt's auto-exclusivity lets only one
    // be checked; this one starts checked.
    CapturePaceButton = new QRadioButton(QStringLiteral("The capture's pace, times"), this);
    CapturePaceButton->setObjectName(QStringLiteral("CapturePaceButton"));
    CapturePaceButton->setChecked(true);
    SpeedBox = new QDoubleSpinBox(this);
    SpeedBox->setObjectName(QStringLiteral("SpeedBox"));
    SpeedBox->setAccessibleName(QStringLiteral("Times the capture's pace"));
    // The lower bound keeps the speed factor above zero.
    SpeedBox->setRange(0.01, 1000);
    SpeedBox->setValue(1);
    form->addRow(CapturePaceButton, SpeedBox);
    RateButton = new QRadioButton(QStringLiteral("Datagrams a second (0: at once)"), this);
    RateButton->setObjectName(QStringLiteral("RateButton"));
    RateBox = new QSpinBox(this);
    RateBox->setObjectName(QStringLiteral("RateBox"));
    RateBox->setAccessibleName(QStringLiteral("Datagrams a second"));
    // A rate of 0 is allowed; the button text reads it as sending at once.
    RateBox->setRange(0, 10'000'000);
    RateBox->setValue(1000);
    form->addRow(RateButton, RateBox);
    LoopBox = new QSpinBox(this);
    LoopBox->setObjectName(QStringLiteral("LoopBox"));
    LoopBox->setAccessibleName(QStringLiteral("Times"));
    // The box's initial 0 is pulled up to the minimum, so a replay defaults to one pass.
    LoopBox->setRange(1, 1'000'000);
    form->addRow(QStringLiteral("Times:"), LoopBox);
    ProblemLabel = new QLabel(this);
    ProblemLabel->setObjectName(QStringLiteral("ProblemLabel"));
    ProblemLabel->setAccessibleName(QStringLiteral("Problem"));
    form->addRow(ProblemLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ReplayDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ReplayDialog::reject);
    form->addRow(buttons);
}

// In rate mode the speed is fixed at 1 and the rate comes from the box. In pace mode the rate is
// left value-initialized, and only the speed factor is set.
SendPace ReplayDialog::Pace() const {
    if (RateButton->isChecked())
        return {.speed = 1, .rate = double(RateBox->value())};
    return {.speed = SpeedBox->value(), .rate = {}};
}

std::uint64_t ReplayDialog::Passes() const {
    return std::uint64_t(LoopBox->value());
}

// The text is trimmed before parsing, so " host:9995 " is read as "host:9995". On a problem,
// QDialog::accept is never reached, so the dialog stays open and target_ is untouched.
void ReplayDialog::accept() {
    Endpoint target;
    if (const std::string problem =
            ParseEndpoint(TargetBox->text().trimmed().toStdString(), target, false);
        !problem.empty()) {
        ProblemLabel->setText(QString::fromStdString(problem));
        return;
    }
    target_ = std::move(target);
    QDialog::accept();
}
