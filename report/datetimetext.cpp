/*
 * Builds and caches the log's date-time texts. SlotOf maps an instant to a local second and calls
 * BuildText only when that slot holds a different second. BuildText splits the second into a day
 * and a second of the day, takes the date from DateText's four-slot day cache and adds the clock
 * from AppendClock. It also stores the text's UTF-16 length, so that lengths come without building
 * the text again.
 */
#include "report/datetimetext.h"

#include "report/utf16text.h"

#include <QDate>

#include <charconv>
#include <limits>
#include <utility>

namespace {

// Marks a slot that the constructor left empty.
constexpr std::int64_t kNoValue = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kSecondsPerDay = 86400;
// Julian day number of 1970-01-01.
constexpr std::int64_t kUnixEpochJulianDay = 2440588;

void AppendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
}

} // namespace

DateTimeText::DateTimeText(DateTimeSettings settings, QTimeZone zone)
    : settings_(std::move(settings)), offsets_(std::move(zone)) {
    for (CachedDay& d : days_)
        d.day = kNoValue;
    for (CachedSecond& s : seconds_)
        s.second = kNoValue;
}

DateTimeText DateTimeText::System() {
    return DateTimeText(DateTimeSettings::System(), QTimeZone::systemTimeZone());
}

std::string DateTimeText::Format(std::int64_t msSinceEpoch) {
    std::string out;
    Append(out, msSinceEpoch);
    return out;
}

void DateTimeText::BuildText(CachedSecond& slot, std::int64_t localSecond) {
    // FloorDiv keeps times before 1970 right: local second -1 gives day -1 and second of day
    // 86399.
    const std::int64_t day = FloorDiv(localSecond, kSecondsPerDay);
    const int secondOfDay = static_cast<int>(localSecond - day * kSecondsPerDay);
    // Assigned in place, so a slot keeps its capacity when it is reused.
    slot.text.assign(DateText(day));
    if (secondOfDay != 0) {
        slot.text += ' ';
        AppendClock(slot.text, secondOfDay);
    }
    slot.utf16Length = static_cast<std::size_t>(::Utf16Length(slot.text));
    slot.second = localSecond;
}

const std::string& DateTimeText::DateText(std::int64_t localDay) {
    // The day is cast to unsigned so that negative days also index the table; a different day in
    // the same slot rebuilds its text.
    CachedDay& slot = days_[static_cast<std::size_t>(localDay) % days_.size()];
    if (slot.day != localDay) {
        const QDate date = QDate::fromJulianDay(localDay + kUnixEpochJulianDay);
        slot.text = settings_.dateLocale.toString(date, settings_.shortDatePattern).toStdString();
        slot.day = localDay;
    }
    return slot.text;
}

void DateTimeText::AppendClock(std::string& out, int secondOfDay) const {
    const int hour = secondOfDay / 3600;
    const int minute = secondOfDay / 60 % 60;
    const int second = secondOfDay % 60;

    const std::string* amPm = nullptr;
    int shownHour = hour;
    if (settings_.twelveHour) {
        amPm = hour < 12 ? &settings_.amText : &settings_.pmText;
        // For example, hour 0 shows as 12 AM and hour 13 as 1 PM.
        shownHour = hour % 12 == 0 ? 12 : hour % 12;
        // An empty AM/PM text adds neither text nor blank.
        if (amPm->empty())
            amPm = nullptr;
    }

    if (amPm && settings_.amPmFirst) {
        out += *amPm;
        out += ' ';
    }
    if (shownHour < 10 && settings_.hourLeadingZero)
        out += '0';
    char digits[4];
    // shownHour is at most 23, so four characters are enough.
    const auto end = std::to_chars(digits, digits + sizeof digits, shownHour).ptr;
    out.append(digits, end);
    out += settings_.timeSeparator;
    AppendTwoDigits(out, minute);
    out += settings_.timeSeparator;
    AppendTwoDigits(out, second);
    if (amPm && !settings_.amPmFirst) {
        out += ' ';
        out += *amPm;
    }
}
