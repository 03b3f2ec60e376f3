/*
 * Stores no number of its own: the line edit's text is the value. value() parses it again on each
 * call, setValue writes it, and stepping rewrites it from the parsed value plus the step.
 */
#include "main/wholenumberspinbox.h"

#include <QLineEdit>

#include <cmath>

WholeNumberSpinBox::WholeNumberSpinBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setValue(0);
    // Every text change, typed or set, emits valueChanged with the number parsed again.
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] { emit valueChanged(value()); });
}

double WholeNumberSpinBox::ParseWholeNumber(const QString& text, const QLocale& locale) {
    QString digits = text;
    // Separators are removed before the digits are read, so with a comma separator "1,234" reads
    // as 1234.
    digits.remove(locale.groupSeparator());
    const QChar* c = digits.constData();
    const QChar* end = c + digits.size();
    bool negative = false;
    if (c != end && (*c == u'+' || *c == u'-')) {
        negative = *c == u'-';
        ++c;
    }
    if (c == end)
        return 0;
    double value = 0;
    for (; c != end; ++c) {
        if (*c < u'0' || *c > u'9')
            return 0;
        // Digits build up from left to right in a double: "-123" gives 1, 12, then 123, and is
        // returned as -123.
        value = value * 10 + (c->unicode() - u'0');
    }
    return negative ? -value : value;
}

double WholeNumberSpinBox::value() const {
    return ParseWholeNumber(text(), locale());
}

void WholeNumberSpinBox::setValue(double value) {
    // NaN and infinities show as 0; 2.5 rounds away from zero to 3.
    double whole = std::isfinite(value) ? std::round(value) : 0.0;
    if (whole == 0)
        whole = 0; // no "-0"
    lineEdit()->setText(QString::number(whole, 'f', 0));
}

void WholeNumberSpinBox::stepBy(int steps) {
    setValue(value() + steps);
    selectAll();
}

// Typing takes digits and signs only; ParseWholeNumber still reads text that
// came with thousands separators.
QValidator::State WholeNumberSpinBox::validate(QString& input, int&) const {
    for (const QChar c : input)
        if (!((c >= u'0' && c <= u'9') || c == u'+' || c == u'-'))
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

QAbstractSpinBox::StepEnabled WholeNumberSpinBox::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}
