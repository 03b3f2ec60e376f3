// A spin box for whole numbers without a range: typing is limited to digits
// and signs, text that does not read as a whole number has the value 0 (text
// with the locale's thousands separators reads as its number), and the
// buttons and arrow keys step by 1.
#pragma once

#include <QAbstractSpinBox>
#include <QLocale>
#include <QString>

class WholeNumberSpinBox : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit WholeNumberSpinBox(QWidget* parent = nullptr);

    // The number the text reads as, 0 when it reads as none.
    double value() const;

    // Shows the value rounded to a whole number.
    void setValue(double value);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;

    // Reads text the way the box does, with the locale's thousands separator.
    static double ParseWholeNumber(const QString& text, const QLocale& locale);

signals:
    void valueChanged(double value);

protected:
    StepEnabled stepEnabled() const override;
};
