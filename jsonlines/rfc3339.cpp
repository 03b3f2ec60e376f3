#include "jsonlines/rfc3339.h"

#include <chrono>
#include <cstdio>

std::string Rfc3339(std::int64_t ns, int digits) {
    using namespace std::chrono;
    const sys_time<nanoseconds> at{nanoseconds(ns)};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> time{at - day};
    char text[48];
    int length = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    if (digits > 0) {
        long long fraction = time.subseconds().count();
        for (int d = digits; d < 9; ++d)
            fraction /= 10;
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                                ".%0*lld", digits, fraction);
    }
    std::string out(text, static_cast<std::size_t>(length));
    out += 'Z';
    return out;
}
