// Which datagrams to explain, by their numbers since the start: "7",
// "3,9,12", "10-20", or a mix, "1,5-8".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class DatagramSelection {
public:
    // Nothing when `text` is not such a list; `problem` says why.
    static std::optional<DatagramSelection> Parse(std::string_view text, std::string& problem);

    bool Empty() const { return ranges_.empty(); }
    bool Contains(std::uint64_t number) const;
    std::uint64_t Last() const;
    // The numbers asked for that are above `count`, as the user wrote them.
    std::string AboveText(std::uint64_t count) const;

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges_; // inclusive
};
