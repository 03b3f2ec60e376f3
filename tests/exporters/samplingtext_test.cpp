/*
 * Checks that SamplingText, given a netflow::SamplingOptions, and V5SamplingText, given a packed
 * v5 sampling field, produce the same phrases. Each phrase is a mode word such as "deterministic"
 * or "random", or "mode N" for a code with no word, followed by "1 in N". Each table case sets
 * only the fields it names on a default-built options value.
 */
#include "exporters/samplingtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SamplingText, SaysModeAndRateInTheSameWordsForEveryVersion) {
    using O = netflow::SamplingOptions;
    struct Case {
        std::string name;
        O options;
        std::string text;
    };
    // The lambda passed as set edits only the fields a case cares about. Inside the lambdas, the
    // comma operator runs the assignments left to right.
    const auto with = [](auto set) {
        O o;
        set(o);
        return o;
    };
    // Traced from the expectations: no field set gives an empty text, while interval and algorithm
    // both 0 give "none". Count-based selection of 2 packets, then 8 skipped, reads "2 in 10". A
    // probability of 0.25 has the whole inverse 4, so it reads "1 in 4", while 0.3 has none and is
    // printed as a probability.
    const std::vector<Case> cases = {
        {"nothing about sampling", {}, ""},
        {"interval and algorithm 0", with([](O& o) { o.interval = 0, o.algorithm = 0; }), "none"},
        {"deterministic", with([](O& o) { o.interval = 100, o.algorithm = 1; }),
         "deterministic, 1 in 100"},
        {"sampler mode and random interval",
         with([](O& o) { o.samplerInterval = 10, o.samplerMode = 2; }), "random, 1 in 10"},
        {"unknown algorithm", with([](O& o) { o.interval = 3, o.algorithm = 5; }),
         "mode 5, 1 in 3"},
        {"interval alone", with([](O& o) { o.interval = 64; }), "1 in 64"},
        {"count-based selection",
         with([](O& o) { o.selectorAlgorithm = 1, o.packetInterval = 2, o.packetSpace = 8; }),
         "deterministic, 2 in 10"},
        {"n-out-of-N", with([](O& o) { o.selectorAlgorithm = 3, o.size = 1, o.population = 50; }),
         "random, 1 in 50"},
        {"probability of a whole inverse",
         with([](O& o) { o.selectorAlgorithm = 4, o.probability = 0.25; }), "random, 1 in 4"},
        {"probability of no whole inverse",
         with([](O& o) { o.selectorAlgorithm = 4, o.probability = 0.3; }),
         "random, probability 0.3"},
        {"time-based selection", with([](O& o) { o.selectorAlgorithm = 2; }), "time-based"},
        {"other selector", with([](O& o) { o.selectorAlgorithm = 9; }), "selector 9"},
    };
    // Streaming the case name labels whichever case fails.
    for (const Case& c : cases)
        EXPECT_EQ(SamplingText(c.options), c.text) << c.name;

    // The v5 field keeps the mode in its top two bits and the interval in the rest. So 0x4000|100
    // is mode 1 with 100, 0x8000|10 is mode 2 with 10, and 0xC000|5 is mode 3, which has no word.
    // A bare 7 is mode 0 and reads "1 in 7".
    EXPECT_EQ(V5SamplingText(0), "none");
    EXPECT_EQ(V5SamplingText(7), "1 in 7");
    EXPECT_EQ(V5SamplingText(0x4000 | 100), "deterministic, 1 in 100");
    EXPECT_EQ(V5SamplingText(0x8000 | 10), "random, 1 in 10");
    EXPECT_EQ(V5SamplingText(0xC000 | 5), "mode 3, 1 in 5");
}

} // namespace
