/*
 * Reads a locale's short date and time formats into DateTimeSettings. ReadTimePattern walks the
 * short time pattern once, skipping quoted text, and notes the hour field's letter and width,
 * where any AM/PM field sits and the literal text between hours and minutes. FromLocale turns
 * these facts into the clock flags and the separator, and keeps the struct's defaults wherever the
 * locale gives nothing usable. System applies this to the system locale.
 */
#include "report/datetimesettings.h"

namespace {

// The pieces of a QLocale time pattern that matter here.
struct TimePatternFacts {
    QChar hourLetter;     // 'h' or 'H', null when the pattern has no hours
    int hourWidth = 0;    // 1 or 2
    int hourAt = -1;      // index of the hour field
    int amPmAt = -1;      // index of the AM/PM field, -1 when absent
    QString hourToMinute; // literal text between hours and minutes
    bool hasMinutes = false;
};

TimePatternFacts ReadTimePattern(const QString& pattern) {
    TimePatternFacts facts;
    QString literal; // literal text since the last field
    bool afterHour = false;
    int field = 0;
    // The index is advanced by hand in each branch, because quoted text and field runs consume
    // several characters at once.
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            // Quoted text; '' stands for one quote.
            qsizetype j = i + 1;
            // Two quotes in a row outside quoted text stand for one literal quote.
            if (j < pattern.size() && pattern[j] == u'\'') {
                literal += u'\'';
                i = j + 1;
                continue;
            }
            // Inside quotes a doubled quote is one quote and a single quote ends the quoted text;
            // an unclosed quote runs to the end of the pattern, and i = j + 1 then ends the loop.
            while (j < pattern.size()) {
                if (pattern[j] == u'\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == u'\'') {
                        literal += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                literal += pattern[j++];
            }
            i = j + 1;
            continue;
        }
        if (c == u'h' || c == u'H' || c == u'm' || c == u's' || c == u'z' || c == u'a' ||
            c == u'A' || c == u't') {
            qsizetype j = i + 1;
            // "ap" or "AP" is one two-letter field, while every other field letter takes its whole
            // run, so "HH" gives a width of 2.
            if (c == u'a' || c == u'A') {
                if (j < pattern.size() && (pattern[j] == u'p' || pattern[j] == u'P'))
                    ++j;
            } else {
                while (j < pattern.size() && pattern[j] == c)
                    ++j;
            }
            // Only the first hour field counts; a later one falls to the last branch.
            if ((c == u'h' || c == u'H') && facts.hourAt < 0) {
                facts.hourLetter = c;
                facts.hourWidth = static_cast<int>(j - i);
                facts.hourAt = field;
                afterHour = true;
            } else if (c == u'm' && afterHour) {
                facts.hourToMinute = literal;
                facts.hasMinutes = true;
                afterHour = false;
            } else if ((c == u'a' || c == u'A') && facts.amPmAt < 0) {
                facts.amPmAt = field;
            } else {
                afterHour = false;
            }
            // Fields are counted rather than characters, so amPmAt and hourAt compare order; "h:mm
            // AP" gives hour 0, minutes 1 and AM/PM 2, which means twelve-hour, AM/PM last and
            // ":".
            ++field;
            literal.clear();
            i = j;
            continue;
        }
        literal += c;
        ++i;
    }
    return facts;
}

} // namespace

DateTimeSettings DateTimeSettings::FromLocale(const QLocale& locale) {
    DateTimeSettings s;
    const QString datePattern = locale.dateFormat(QLocale::ShortFormat);
    // An empty pattern keeps the default "yyyy-MM-dd".
    if (!datePattern.isEmpty())
        s.shortDatePattern = datePattern;
    s.dateLocale = locale;

    const TimePatternFacts facts = ReadTimePattern(locale.timeFormat(QLocale::ShortFormat));
    s.twelveHour = facts.amPmAt >= 0;
    s.hourLeadingZero = facts.hourWidth >= 2;
    s.amPmFirst = facts.amPmAt >= 0 && facts.hourAt >= 0 && facts.amPmAt < facts.hourAt;
    // Blanks around a separator are dropped unless the separator is a blank.
    const QString trimmed = facts.hourToMinute.trimmed();
    // For example, " : " gives ":", while a separator made only of blanks, such as " ", stays as
    // it is.
    const QString separator = trimmed.isEmpty() ? facts.hourToMinute : trimmed;
    // Without minutes or any separator, the default ":" stays.
    if (facts.hasMinutes && !separator.isEmpty())
        s.timeSeparator = separator.toStdString();
    s.amText = locale.amText().toStdString();
    s.pmText = locale.pmText().toStdString();
    return s;
}

DateTimeSettings DateTimeSettings::System() {
    return FromLocale(QLocale::system());
}
