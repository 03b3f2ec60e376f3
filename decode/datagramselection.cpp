/*
 * Parses a comma-separated list of datagram numbers and inclusive ranges into pairs of first and
 * last, then answers whether a number is asked for, the highest number asked for, and which of
 * them lie above a count. Parse builds the list once and the other methods only read it, scanning
 * every range on each call.
 */
#include "decode/datagramselection.h"

#include <algorithm>
#include <charconv>

namespace {

// Accepts only a nonempty unsigned decimal with nothing after it and a value of at least 1, so
// "0", "-3", "7x" and "" fail, as does a value too large for 64 bits through from_chars's error.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && at == end && value >= 1;
}

} // namespace

std::optional<DatagramSelection> DatagramSelection::Parse(std::string_view text,
                                                          std::string& problem) {
    DatagramSelection selection;
    // One comma-separated item per pass; an empty item, as in "3,,5" or after a trailing comma,
    // fails ParseNumber and ends the parse.
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const std::size_t dash = item.find('-');
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        // A lone number N becomes the range N-N; with a dash both sides must parse and must not
        // descend, so "9-3" fails, and "1-2-3" fails because "2-3" is not a number.
        const bool ok = dash == std::string_view::npos
                            ? ParseNumber(item, first) && ParseNumber(item, last)
                            : ParseNumber(item.substr(0, dash), first) &&
                                  ParseNumber(item.substr(dash + 1), last) && first <= last;
        if (!ok) {
            // Appended rather than added up, which GCC 12 misreads as an overflow.
            problem.assign("\"").append(item).append(
                "\" is not a datagram number from 1 on or a range N-M of them");
            return std::nullopt;
        }
        // Ranges are kept in the order written, overlaps and repeats included.
        selection.ranges_.emplace_back(first, last);
        if (comma == std::string_view::npos)
            return selection;
        text.remove_prefix(comma + 1);
    }
}

bool DatagramSelection::Contains(std::uint64_t number) const {
    return std::any_of(ranges_.begin(), ranges_.end(),
                       [number](const auto& r) { return number >= r.first && number <= r.second; });
}

std::uint64_t DatagramSelection::Last() const {
    std::uint64_t last = 0;
    for (const auto& r : ranges_)
        last = std::max(last, r.second);
    return last;
}

// Example: ranges 1, 5-8 and 20 with count 6: 1 is skipped, 5-8 starts at 7 and gives "7-8", 20 is
// appended as ",20", so the text is "7-8,20".
std::string DatagramSelection::AboveText(std::uint64_t count) const {
    std::string text;
    for (const auto& [first, last] : ranges_) {
        if (last <= count)
            continue;
        const std::uint64_t from = std::max(first, count + 1);
        if (!text.empty())
            text += ',';
        text += std::to_string(from);
        // A range cut down to one number is written without a dash.
        if (last > from)
            text += '-' + std::to_string(last);
    }
    return text;
}
