// Instants as RFC 3339 text in UTC: "2023-11-14T22:13:20.123456789Z".
#pragma once

#include <cstdint>
#include <string>

// `ns` nanoseconds since 1970 with `digits` (0, 3, 6 or 9) fraction digits,
// cut, not rounded.
std::string Rfc3339(std::int64_t ns, int digits);
