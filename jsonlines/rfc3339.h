// Instants as RFC 3339 text in UTC: "2023-11-14T22:13:20.123456789Z".
#pragma once

#include <cstdint>
#include <string>

// `ns` nanoseconds since 1970 with `digits` (0, 3, 6 or 9) fraction digits,
// cut, not rounded.
std::string Rfc3339(std::int64_t ns, int digits);

// The same, appended to `out`, with the text of the latest second kept:
// the records of a datagram mostly lie within a few seconds.
class Rfc3339Text {
public:
    void Append(std::string& out, std::int64_t ns, int digits);

private:
    std::int64_t second_ = INT64_MIN;
    char date_[19] = {}; // "YYYY-MM-DDTHH:MM:SS" of second_
};
