/*
 * Formats nanosecond instants as UTC RFC 3339 text: std::chrono splits the second into date and
 * time of day, and Rfc3339Text keeps that text so instants in the same second reuse it. Rfc3339 is
 * a one-off use of a fresh cache.
 */
#include "jsonlines/rfc3339.h"

#include <chrono>

namespace {

// Division rounding toward minus infinity: -1 ns gives second -1, not 0, so the fraction below
// stays within 0 to 999,999,999 (here 999,999,999).
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

void Rfc3339Text::Append(std::string& out, std::int64_t ns, int digits) {
    using namespace std::chrono;
    const std::int64_t second = FloorDiv(ns, 1'000'000'000);
    // Only a new second rebuilds the 19 date and time characters.
    if (second != second_) {
        const sys_seconds at{seconds(second)};
        const sys_days day = floor<days>(at);
        const year_month_day date{day};
        const hh_mm_ss<seconds> time{at - day};
        // Years 0 to 9999: beyond, the instants' own bound has made it no time.
        const auto put = [this](int at, unsigned value, int width) {
            for (int i = width - 1; i >= 0; --i, value /= 10)
                date_[at + i] = static_cast<char>('0' + value % 10);
        };
        // Reduced modulo 10000, so at most four digits are written.
        put(0, static_cast<unsigned>(static_cast<int>(date.year())) % 10000, 4);
        date_[4] = '-';
        put(5, static_cast<unsigned>(date.month()), 2);
        date_[7] = '-';
        put(8, static_cast<unsigned>(date.day()), 2);
        date_[10] = 'T';
        put(11, static_cast<unsigned>(time.hours().count()), 2);
        date_[13] = ':';
        put(14, static_cast<unsigned>(time.minutes().count()), 2);
        date_[16] = ':';
        put(17, static_cast<unsigned>(time.seconds().count()), 2);
        second_ = second;
    }
    out.append(date_, 19);
    if (digits > 0) {
        auto fraction = static_cast<std::uint32_t>(ns - second * 1'000'000'000);
        // With 3 digits, a fraction of 123,456,789 is divided six times, giving 123.
        for (int d = digits; d < 9; ++d)
            fraction /= 10;
        char text[10];
        for (int d = digits - 1; d >= 0; --d, fraction /= 10)
            text[d] = static_cast<char>('0' + fraction % 10);
        out += '.';
        out.append(text, static_cast<std::size_t>(digits));
    }
    out += 'Z';
}

std::string Rfc3339(std::int64_t ns, int digits) {
    Rfc3339Text text;
    std::string out;
    text.Append(out, ns, digits);
    return out;
}
