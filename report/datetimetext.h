// The log's date-time text form: the date in the user's short date format,
// then a blank and the time, unless the local time is exactly midnight to the
// second. The time is hours, two-digit minutes and two-digit seconds joined by
// the user's separator, on a 12- or 24-hour clock as the user's settings say;
// milliseconds are dropped.
//
// Formatting is meant for every log line, so it avoids the locale and time
// zone machinery per call: the date text is cached per local day, the whole
// text per local second, and the UTC offset per transition interval. The
// per-second texts sit in a table indexed by the local second, so a line's
// start, end and arrival times, which often fall on different seconds, each
// find their own text.
// Copyable; not thread-safe (one copy per thread).
#pragma once

#include "report/datetimesettings.h"
#include "report/utcoffsetcache.h"

#include <QTimeZone>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DateTimeText {
public:
    DateTimeText(DateTimeSettings settings, QTimeZone zone);
    // The user's settings and the system's time zone.
    static DateTimeText System();

    // Appends the UTF-8 text of the instant, given in ms since the epoch.
    void Append(std::string& out, std::int64_t msSinceEpoch) { out += SlotOf(msSinceEpoch).text; }
    // The same text, valid until the next call.
    std::string_view Text(std::int64_t msSinceEpoch) { return SlotOf(msSinceEpoch).text; }
    std::string Format(std::int64_t msSinceEpoch);
    // Length of that text in UTF-16 units, without making it.
    std::size_t Utf16Length(std::int64_t msSinceEpoch) { return SlotOf(msSinceEpoch).utf16Length; }

private:
    struct CachedSecond {
        std::int64_t second; // local seconds since the epoch of `text`
        std::string text;
        std::size_t utf16Length;
    };

    const CachedSecond& SlotOf(std::int64_t msSinceEpoch) {
        const std::int64_t localSecond =
            FloorDiv(msSinceEpoch, 1000) + offsets_.OffsetSeconds(msSinceEpoch);
        CachedSecond& slot = seconds_[static_cast<std::uint64_t>(localSecond) % kSecondSlots];
        if (slot.second != localSecond)
            BuildText(slot, localSecond);
        return slot;
    }

    static constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
        const std::int64_t q = a / b;
        return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
    }

    const std::string& DateText(std::int64_t localDay);
    void BuildText(CachedSecond& slot, std::int64_t localSecond);
    void AppendClock(std::string& out, int secondOfDay) const;

    DateTimeSettings settings_;
    UtcOffsetCache offsets_;

    struct CachedDay {
        std::int64_t day;
        std::string text;
    };
    std::array<CachedDay, 4> days_;

    // Over eight minutes of seconds: enough for a flow's start and end and the
    // arrival time, even when flows lasted minutes.
    static constexpr std::size_t kSecondSlots = 512;
    std::array<CachedSecond, kSecondSlots> seconds_;
};
