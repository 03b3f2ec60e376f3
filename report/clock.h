// The wall clock as milliseconds since 1970-01-01 00:00 UTC. Injected wherever
// time is read, so tests can fix it.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

using Clock = std::function<std::int64_t()>;

// Read for the time column and for the arrival time of every datagram. The
// precise real-time clock: the coarse one (read without a system call too, but
// one kernel tick behind) stamped datagrams that arrived a few milliseconds
// after a whole second with the second before.
inline std::int64_t SystemClockMs() {
    timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0)
        return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
