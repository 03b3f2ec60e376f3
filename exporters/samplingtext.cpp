#include "exporters/samplingtext.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

std::string OneIn(std::uint64_t interval) {
    return "1 in " + std::to_string(interval);
}

// v5 mode bits, v9 SAMPLING_ALGORITHM and FLOW_SAMPLER_MODE share these.
std::string ModeText(std::uint64_t mode) {
    switch (mode) {
    case 1:
        return "deterministic";
    case 2:
        return "random";
    default:
        return "mode " + std::to_string(mode);
    }
}

std::string Joined(std::string first, const std::string& second) {
    if (first.empty())
        return second;
    if (second.empty())
        return first;
    return first + ", " + second;
}

// "n in N" of a selection of `selected` packets out of every `population`.
std::string SelectedText(std::uint64_t selected, std::uint64_t population) {
    return selected == 1 ? OneIn(population)
                         : std::to_string(selected) + " in " + std::to_string(population);
}

// "1 in 100" for a probability of 0.01; the probability itself when its
// inverse is no whole number. Written without the locale's decimal comma.
std::string ProbabilityText(double probability) {
    if (probability > 0 && probability <= 1) {
        const double inverse = 1 / probability;
        const double whole = std::round(inverse);
        if (whole < 1e15 && std::fabs(inverse - whole) <= 1e-9 * inverse)
            return OneIn(static_cast<std::uint64_t>(whole));
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, probability).ptr;
    return "probability " + std::string(text, end);
}

// Packet selection as IPFIX describes it (its selector algorithms).
std::string SelectorText(const netflow::SamplingOptions& o) {
    switch (*o.selectorAlgorithm) {
    case 1: { // systematic count-based: `interval` packets taken, `space` passed over
        std::string text = "deterministic";
        if (o.packetInterval && o.packetSpace &&
            *o.packetSpace <= std::numeric_limits<std::uint64_t>::max() - *o.packetInterval)
            text =
                Joined(text, SelectedText(*o.packetInterval, *o.packetInterval + *o.packetSpace));
        return text;
    }
    case 2:
        return "time-based";
    case 3: // random n-out-of-N
        return Joined("random", o.size && o.population ? SelectedText(*o.size, *o.population) : "");
    case 4: // uniform probabilistic
        return Joined("random", o.probability ? ProbabilityText(*o.probability) : "");
    default:
        return "selector " + std::to_string(*o.selectorAlgorithm);
    }
}

} // namespace

std::string V5SamplingText(std::uint16_t field) {
    const int mode = field >> 14;
    const int interval = field & 0x3FFF;
    if (mode == 0 && interval == 0)
        return "none";
    return Joined(mode == 0 ? "" : ModeText(static_cast<std::uint64_t>(mode)), OneIn(interval));
}

std::string SamplingText(const netflow::SamplingOptions& o) {
    if (o.selectorAlgorithm)
        return SelectorText(o);
    const std::optional<std::uint64_t> mode = o.algorithm ? o.algorithm : o.samplerMode;
    const std::optional<std::uint64_t> interval = o.interval ? o.interval : o.samplerInterval;
    std::string text = mode && *mode != 0 ? ModeText(*mode) : "";
    if (interval && *interval != 0)
        text = Joined(text, OneIn(*interval));
    else if (text.empty() && (mode || interval))
        text = "none";
    // Packet selection without its selector algorithm.
    if (text.empty() && o.packetInterval && o.packetSpace &&
        *o.packetSpace <= std::numeric_limits<std::uint64_t>::max() - *o.packetInterval)
        text = SelectedText(*o.packetInterval, *o.packetInterval + *o.packetSpace);
    if (text.empty() && o.probability)
        text = ProbabilityText(*o.probability);
    return text;
}

std::string SamplingText(const StreamSampling& sampling) {
    if (sampling.v5Field)
        return V5SamplingText(*sampling.v5Field);
    if (sampling.options)
        return SamplingText(*sampling.options);
    return {};
}
