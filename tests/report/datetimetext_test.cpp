/*
 * Checks how DateTimeSettings is read from a QLocale and how DateTimeText formats UTC millisecond
 * instants in an injected QTimeZone. The output is a short date plus a time, and the time is left
 * out at exactly local midnight. Small builders return settings for 24-hour, 12-hour, AM/PM-first
 * and dot-separated styles. Each test builds a DateTimeText from settings and a zone, then
 * compares Format or Append output with literal text or with QDateTime's own conversion. The last
 * two tests jump between instants forward, backward and years ahead, so cached offsets and
 * per-second texts must be refilled and must never leak between instants.
 */
#include "report/datetimetext.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Builds the instant in UTC so the result does not depend on the machine's zone; ms defaults to 0,
// so UtcMs(1970, 1, 1, 0, 0, 1) gives 1000.
std::int64_t UtcMs(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc()).toMSecsSinceEpoch();
}

// Two-digit day and month, 24-hour clock with a leading zero on the hour and the default
// separator, which the expected texts show as a colon, e.g. "05.03.2024 07:08:09".
DateTimeSettings German() {
    DateTimeSettings s;
    s.shortDatePattern = "dd.MM.yyyy";
    s.hourLeadingZero = true;
    return s;
}

// 12-hour clock without an hour leading zero; the expected texts show the marker after the time,
// as "3/5/2024 7:08:09 AM".
DateTimeSettings American() {
    DateTimeSettings s;
    s.shortDatePattern = "M/d/yyyy";
    s.twelveHour = true;
    return s;
}

// Keeps American's 12-hour clock but puts the marker between date and time and swaps in multi-byte
// UTF-8 marker texts, so the expected output also checks that those bytes pass through unchanged.
DateTimeSettings AmPmFirst() {
    DateTimeSettings s = American();
    s.shortDatePattern = "yyyy/M/d";
    s.amPmFirst = true;
    s.amText = "\xEC\x98\xA4\xEC\xA0\x84"; // Korean morning
    s.pmText = "\xEC\x98\xA4\xED\x9B\x84"; // Korean afternoon
    return s;
}

// 24-hour clock with no hour leading zero and "." between hour, minute and second, giving
// "5.3.2024 7.08.09".
DateTimeSettings DotSeparated() {
    DateTimeSettings s;
    s.shortDatePattern = "d.M.yyyy";
    s.timeSeparator = ".";
    return s;
}

} // namespace

// Each row lists what FromLocale must take from the locale's short date and time formats; the
// am/pm texts are compared with QLocale's own values rather than literals.
TEST(DateTimeSettings, FromLocaleReadsShortFormats) {
    struct Case {
        const char* locale;
        const char* datePattern;
        bool twelveHour;
        bool leadingZero;
        const char* separator;
        bool amPmFirst;
    };
    const Case cases[] = {
        {"en_US", "M/d/yy", true, false, ":", false},
        {"de_DE", "dd.MM.yy", false, true, ":", false},
        {"ko_KR", "yy. M. d.", true, false, ":", true},
        {"fi_FI", "d.M.yyyy", false, false, ".", false},
        {"da_DK", "dd.MM.yyyy", false, true, ".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const QLocale locale(c.locale);
        const DateTimeSettings s = DateTimeSettings::FromLocale(locale);
        EXPECT_EQ(s.shortDatePattern, QString(c.datePattern));
        EXPECT_EQ(s.twelveHour, c.twelveHour);
        EXPECT_EQ(s.hourLeadingZero, c.leadingZero);
        EXPECT_EQ(s.timeSeparator, c.separator);
        EXPECT_EQ(s.amPmFirst, c.amPmFirst);
        EXPECT_EQ(s.amText, locale.amText().toStdString());
        EXPECT_EQ(s.pmText, locale.pmText().toStdString());
    }
}

// Cases cover the leading-zero rule, hours 0 and 12 both showing as 12 on the 12-hour clock,
// marker placement, the midnight rule, millisecond truncation and a negative instant. For example,
// -1 ms is 1969-12-31 23:59:59.999 and prints its own second, 23:59:59, not 1970-01-01.
TEST(DateTimeText, FormatsDateAndTimeAsTheSettingsSay) {
    struct Case {
        const char* name;
        DateTimeSettings settings;
        std::int64_t utcMs;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"24h leading zero", German(), UtcMs(2024, 3, 5, 7, 8, 9), "05.03.2024 07:08:09"},
        {"24h afternoon", German(), UtcMs(2024, 3, 5, 19, 8, 9), "05.03.2024 19:08:09"},
        {"24h no leading zero", DotSeparated(), UtcMs(2024, 3, 5, 7, 8, 9), "5.3.2024 7.08.09"},
        {"12h morning", American(), UtcMs(2024, 3, 5, 7, 8, 9), "3/5/2024 7:08:09 AM"},
        {"12h evening", American(), UtcMs(2024, 3, 5, 19, 8, 9), "3/5/2024 7:08:09 PM"},
        {"12h after midnight", American(), UtcMs(2024, 3, 5, 0, 30, 0), "3/5/2024 12:30:00 AM"},
        {"12h noon", American(), UtcMs(2024, 3, 5, 12, 0, 1), "3/5/2024 12:00:01 PM"},
        {"AM/PM first", AmPmFirst(), UtcMs(2024, 3, 5, 7, 8, 9),
         "2024/3/5 \xEC\x98\xA4\xEC\xA0\x84 7:08:09"},
        {"AM/PM first, afternoon", AmPmFirst(), UtcMs(2024, 3, 5, 13, 0, 0),
         "2024/3/5 \xEC\x98\xA4\xED\x9B\x84 1:00:00"},
        {"midnight drops the time", German(), UtcMs(2024, 3, 5, 0, 0, 0), "05.03.2024"},
        {"midnight, 12h", American(), UtcMs(2024, 3, 5, 0, 0, 0, 999), "3/5/2024"},
        {"ms truncated", German(), UtcMs(2024, 3, 5, 23, 59, 59, 999), "05.03.2024 23:59:59"},
        {"one second past midnight", German(), UtcMs(2024, 3, 5, 0, 0, 1), "05.03.2024 00:00:01"},
        {"before 1970", German(), -1, "31.12.1969 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A UTC zone makes each expected text read straight from the UtcMs arguments.
        DateTimeText text(c.settings, QTimeZone::utc());
        EXPECT_EQ(text.Format(c.utcMs), c.expected);
    }
}

TEST(DateTimeText, ShowsLocalTimeOfTheInjectedZone) {
    // Only the zone differs: 23:00 UTC on 10 January is local midnight in Berlin (UTC+1), so only
    // the date shows, but it is 04:30 the next day in Kolkata (UTC+5:30).
    DateTimeText berlin(German(), QTimeZone("Europe/Berlin"));
    DateTimeText kolkata(German(), QTimeZone("Asia/Kolkata"));
    // Winter (UTC+1), summer (UTC+2), and the night that springs forward.
    EXPECT_EQ(berlin.Format(UtcMs(2024, 1, 10, 23, 0, 0)), "11.01.2024");
    EXPECT_EQ(berlin.Format(UtcMs(2024, 7, 10, 10, 0, 0)), "10.07.2024 12:00:00");
    // 00:59:59 UTC is 01:59:59 at UTC+1; one second later the offset becomes +2, so the local
    // clock goes straight to 03:00:00.
    EXPECT_EQ(berlin.Format(UtcMs(2024, 3, 31, 0, 59, 59)), "31.03.2024 01:59:59");
    EXPECT_EQ(berlin.Format(UtcMs(2024, 3, 31, 1, 0, 0)), "31.03.2024 03:00:00");
    EXPECT_EQ(kolkata.Format(UtcMs(2024, 1, 10, 23, 0, 0)), "11.01.2024 04:30:00");

    // Append must add after the existing text rather than replace it.
    std::string out = "x,";
    berlin.Append(out, UtcMs(2024, 7, 10, 10, 0, 0));
    EXPECT_EQ(out, "x,10.07.2024 12:00:00");
}

// The cached UTC offset and day text must agree with the time zone database
// at every instant, also across transitions and when instants jump back.
TEST(DateTimeText, CachedConversionMatchesTheTimeZoneDatabase) {
    // A pattern whose date and time match QDateTime's "yyyy-MM-dd HH:mm:ss", so each result can be
    // compared with the time zone database directly.
    DateTimeSettings iso;
    iso.shortDatePattern = "yyyy-MM-dd";
    iso.hourLeadingZero = true;
    for (const char* zoneId : {"Europe/Berlin", "Australia/Lord_Howe", "America/Sao_Paulo"}) {
        SCOPED_TRACE(zoneId);
        const QTimeZone zone(zoneId);
        ASSERT_TRUE(zone.isValid());
        DateTimeText text(iso, zone);
        const std::int64_t from = UtcMs(2017, 10, 1, 0, 0, 0);
        const std::int64_t to = UtcMs(2019, 4, 1, 0, 0, 0);
        const std::int64_t late = UtcMs(2045, 1, 1, 0, 0, 0); // beyond the zone's table
        // 37 minutes and 1.234 seconds, so successive samples fall on varied seconds and
        // milliseconds instead of one repeating phase.
        const std::int64_t step = 37 * 60 * 1000 + 1234;
        int mismatches = 0;
        const auto check = [&](std::int64_t ms) {
            QString expected =
                QDateTime::fromMSecsSinceEpoch(ms, zone).toString("yyyy-MM-dd HH:mm:ss");
            // Mirrors DateTimeText's midnight rule: chop(9) removes exactly " 00:00:00".
            if (expected.endsWith(" 00:00:00"))
                expected.chop(9);
            const std::string actual = text.Format(ms);
            // Every mismatch is counted, but only the first five are reported to keep the output
            // readable.
            if (actual != expected.toStdString() && ++mismatches <= 5)
                ADD_FAILURE() << ms << ": " << actual << " != " << expected.toStdString();
        };
        // Alternate between a forward sweep, far-away instants and a backward
        // sweep, so the cache must be refilled both ways.
        for (std::int64_t i = 0; from + i * step < to; ++i) {
            // Each iteration visits three instants years apart, so consecutive Format calls keep
            // moving the cache far away and back.
            check(from + i * step);
            check(to - i * step);
            check(late + i * step);
        }
        // Each side of every transition, to the millisecond.
        const auto transitions = zone.transitions(
            QDateTime::fromMSecsSinceEpoch(from, QTimeZone::utc()),
            QDateTime::fromMSecsSinceEpoch(late + 400LL * 86400 * 1000, QTimeZone::utc()));
        // At least three transitions in the window, or the per-transition checks below would test
        // little.
        EXPECT_GE(transitions.size(), 3);
        for (const QTimeZone::OffsetData& t : transitions) {
            // at is the first millisecond of the new offset; the list around it covers the last
            // millisecond before it, the end of its second and whole seconds on either side, then
            // at again after the cache has moved.
            const std::int64_t at = t.atUtc.toMSecsSinceEpoch();
            for (const std::int64_t ms : {at, at - 1, at + 999, at - 1000, at + 1000, at})
                check(ms);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Per-second texts share table slots between seconds that are a multiple of
// the table size apart; a shared slot must never show the other second's
// text, also across midnight, daylight saving changes and before 1970.
TEST(DateTimeText, SecondsSharingACacheSlotKeepTheirOwnText) {
    DateTimeSettings iso;
    iso.shortDatePattern = "yyyy-MM-dd";
    iso.hourLeadingZero = true;
    struct Case {
        const char* zone;
        std::int64_t at;
    };
    const Case cases[] = {
        {"UTC", UtcMs(2024, 3, 5, 23, 59, 30)},                // midnight
        {"UTC", UtcMs(2024, 12, 31, 23, 58, 0, 500)},          // new year
        {"UTC", -1},                                           // before 1970
        {"UTC", UtcMs(1969, 12, 31, 23, 55, 0, 1)},            // negative, ms away from whole
        {"Europe/Berlin", UtcMs(2024, 3, 31, 0, 59, 0)},       // springs forward
        {"Europe/Berlin", UtcMs(2024, 10, 27, 0, 59, 0)},      // falls back
        {"Europe/Berlin", UtcMs(1969, 12, 31, 22, 59, 59)},    // local midnight before 1970
        {"America/New_York", UtcMs(2024, 11, 3, 5, 59, 50)},   // falls back at local 2:00
        {"Australia/Lord_Howe", UtcMs(2024, 4, 6, 14, 59, 0)}, // half-hour change
    };
    // 512 seconds, the span at which seconds share a slot, so instants k spans apart land on the
    // same slot.
    constexpr std::int64_t kSlotSpanMs = 512 * 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.at));
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid());
        DateTimeText text(iso, zone);
        // Same expected text as the previous test: QDateTime's conversion with a midnight time
        // removed.
        const auto expected = [&](std::int64_t ms) {
            QString s = QDateTime::fromMSecsSinceEpoch(ms, zone).toString("yyyy-MM-dd HH:mm:ss");
            if (s.endsWith(" 00:00:00"))
                s.chop(9);
            return s.toStdString();
        };
        // Alternate the instant with others one or more table spans away (and
        // an hour off, where a clock change can bring the local seconds back
        // onto the same slot), each twice so cached texts are read back too.
        for (const std::int64_t hour : {0LL, -3600'000LL, 3600'000LL}) {
            for (int k = -3; k <= 3; ++k) {
                // For example, with k = -2 and hour = 3600000, other lies 1024 seconds before the
                // case instant and one hour later.
                const std::int64_t other = c.at + k * kSlotSpanMs + hour;
                for (const std::int64_t ms : {c.at, other, c.at, other})
                    ASSERT_EQ(text.Format(ms), expected(ms)) << "k=" << k << " hour=" << hour;
            }
        }
    }
}
