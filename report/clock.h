// The wall clock as milliseconds since 1970-01-01 00:00 UTC. Injected wherever
// time is read, so tests can fix it.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

using Clock = std::function<std::int64_t()>;

// Read for every log line. Where the system offers it, the coarse real-time
// clock is used: it is read without a system call and lags by at most a few
// milliseconds, well below the whole seconds the log shows.
inline std::int64_t SystemClockMs() {
#ifdef CLOCK_REALTIME_COARSE
    timespec now;
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0)
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
#endif
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
