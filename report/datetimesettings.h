// The user's date and time preferences that the log's date-time text uses,
// read once from a locale into plain values.
#pragma once

#include <QLocale>
#include <QString>

#include <string>

struct DateTimeSettings {
    // Short date pattern in QLocale's syntax, e.g. "M/d/yy" or "dd.MM.yyyy".
    QString shortDatePattern = QStringLiteral("yyyy-MM-dd");
    bool twelveHour = false;
    bool hourLeadingZero = false;
    std::string timeSeparator = ":"; // UTF-8
    bool amPmFirst = false;
    std::string amText = "AM", pmText = "PM"; // UTF-8
    // Gives month and day names should the date pattern ask for them.
    QLocale dateLocale = QLocale::c();

    // Date from the short date format; 12/24 hours, leading zero, separator
    // and AM/PM position from the short time format; AM/PM texts.
    static DateTimeSettings FromLocale(const QLocale& locale);
    static DateTimeSettings System(); // FromLocale(QLocale::system())
};
