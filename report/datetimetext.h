// The log's date-time text form: the date in the user's short date format,
// then a blank and the time, unless the local time is exactly midnight to the
// second. The time is hours, two-digit minutes and two-digit seconds joined by
// the user's separator, on a 12- or 24-hour clock as the user's settings say;
// milliseconds are dropped.
//
// Formatting is meant for every log line, so it avoids the locale and time
// zone machinery per call: the date text is cached per local day, the whole
// text per local second, and the UTC offset per transition interval.
// Copyable; not thread-safe (one copy per thread).
#pragma once

#include "report/datetimesettings.h"
#include "report/utcoffsetcache.h"

#include <QTimeZone>

#include <array>
#include <cstdint>
#include <string>

class DateTimeText {
public:
    DateTimeText(DateTimeSettings settings, QTimeZone zone);
    // The user's settings and the system's time zone.
    static DateTimeText System();

    // Appends the UTF-8 text of the instant, given in ms since the epoch.
    void Append(std::string& out, std::int64_t msSinceEpoch);
    std::string Format(std::int64_t msSinceEpoch);

private:
    const std::string& DateText(std::int64_t localDay);
    void BuildText(std::int64_t localSecond);
    void AppendClock(std::string& out, int secondOfDay) const;

    DateTimeSettings settings_;
    UtcOffsetCache offsets_;

    struct CachedDay {
        std::int64_t day;
        std::string text;
    };
    std::array<CachedDay, 4> days_;

    std::int64_t cachedSecond_; // local seconds since the epoch of cachedText_
    std::string cachedText_;
};
