/*
 * Builds a small form with a port spin box and an All ports check box. While the box is checked,
 * the spin box is disabled and chosenPort returns nothing; otherwise the spin box value is the
 * port. OK and Cancel end the dialog through accept and reject. Both controls are public members,
 * and chosenPort reads them directly.
 */
#include "main/captureportdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

CapturePortDialog::CapturePortDialog(int defaultPort, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CapturePortDialog"));
    setWindowTitle(QStringLiteral("Open Capture"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    column->addLayout(form);

    portBox = new QSpinBox(this);
    portBox->setObjectName(QStringLiteral("portBox"));
    portBox->setAccessibleName(QStringLiteral("UDP destination port"));
    portBox->setRange(0, 65535);
    // A default outside 0 to 65535 falls back to 2048.
    portBox->setValue(defaultPort >= 0 && defaultPort <= 65535 ? defaultPort : 2048);
    auto* label = new QLabel(QStringLiteral("UDP destination &port:"), this);
    // The buddy makes the label's mnemonic, Alt+P, move focus to the spin box.
    label->setBuddy(portBox);
    form->addRow(label, portBox);

    allPortsBox = new QCheckBox(QStringLiteral("&All ports"), this);
    allPortsBox->setObjectName(QStringLiteral("allPortsBox"));
    allPortsBox->setAccessibleName(QStringLiteral("All ports"));
    form->addRow(allPortsBox);
    // toggled(bool) drives setDisabled(bool): checking the box disables the spin box and
    // unchecking enables it again.
    connect(allPortsBox, &QCheckBox::toggled, portBox, &QSpinBox::setDisabled);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

std::optional<std::uint16_t> CapturePortDialog::chosenPort() const {
    if (allPortsBox->isChecked())
        return std::nullopt;
    // The cast cannot lose bits, because the spin box range is 0 to 65535. A value left in the
    // disabled box is ignored whenever All ports is checked.
    return static_cast<std::uint16_t>(portBox->value());
}
