#include "netflow/flowtimes.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(FlowAgeFromUptimes, AppliesTheWrapAroundRulesInOrder) {
    constexpr std::int64_t kThreshold = 0x10000000;
    struct Case {
        const char* name;
        std::uint32_t u, f, l;
        std::int64_t startAgo, endAgo;
    };
    const Case cases[] = {
        {"no rule", 1'000'000, 400'000, 900'000, 600'000, 100'000},
        {"rule 1: uptime wrapped", 5'000, 4'294'960'000u, 4'294'966'000u, 12'296, 6'296},
        // The uptime wrapped 5 s before the export, inside the flow: lifting
        // the end lifts the uptime with it.
        {"rule 2 lifts U with L", 5'000, 4'294'960'000u, 3'000, 12'296, 2'000},
        {"rule 2, U not below F: rules 2 and 4", 4'294'967'000u, 4'294'960'000u, 3'000, 3'296, 0},
        {"rule 4 only", 1'000, 2'000, 3'000, 2'000, 0},
        {"rules 3 and 4", 400'000'000, 1'000, 2'000, 3'894'969'296, 0},
        {"no rule, start after end", 1'000, 2'000, 500, -1'000, 500},
        {"L - U exactly W: rule 4 only", 1'000, 1'000 + kThreshold, 1'000 + kThreshold, kThreshold,
         0},
        {"L - U just over W: rules 1, 3 and 4", 1'000, 1'001 + kThreshold, 1'001 + kThreshold,
         kThreshold + 1, 0},
        {"F - L exactly W: no rule", 0xF0000000u, 0xF0000000u, 0xF0000000u - kThreshold, 0,
         kThreshold},
        // Rule 1 at exactly W must not fire, or rule 2's wrapped end would
        // land next to the start.
        {"L - U exactly W, F near the top: rule 2 lifts U with L, then rule 4", 1'000, 0xFFFFFF00u,
         1'000 + kThreshold, kThreshold, 0},
        // Rule 3 needs both U - F and U - L beyond W.
        {"only U - F beyond W: no rule", 400'000'000, 1'000, 300'000'000, 399'999'000, 100'000'000},
        {"all zero", 0, 0, 0, 0, 0},
        {"all max", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlowAge age = FlowAgeFromUptimes(c.u, c.f, c.l);
        EXPECT_EQ(age.startMs, c.startAgo);
        EXPECT_EQ(age.endMs, c.endAgo);
    }
}
