// The log's date-time form fixed for tests: UTC, "yyyy-MM-dd HH:mm:ss",
// whatever the machine's zone and locale.
#pragma once

#include "report/datetimetext.h"

#include <QTimeZone>

inline DateTimeText UtcDateTimeText() {
    DateTimeSettings s;
    s.shortDatePattern = "yyyy-MM-dd";
    s.hourLeadingZero = true;
    return DateTimeText(s, QTimeZone::utc());
}
