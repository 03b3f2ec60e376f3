// The wall clock as milliseconds since 1970-01-01 00:00 UTC. Injected wherever
// time is read, so tests can fix it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

using Clock = std::function<std::int64_t()>;

inline std::int64_t SystemClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
