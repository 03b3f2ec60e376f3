#include "findings/faultindex.h"

#include <algorithm>

void FaultIndex::Add(std::string_view exporter, std::uint64_t number) {
    std::lock_guard lock(mutex_);
    auto at = byExporter_.find(exporter);
    if (at == byExporter_.end())
        at = byExporter_.emplace(std::string(exporter), std::deque<std::uint64_t>{}).first;
    else if (!at->second.empty() && number <= at->second.back())
        return;
    at->second.push_back(number);
    order_.push_back(at);
    if (order_.size() <= cap_)
        return;
    const Numbers::iterator oldest = order_.front();
    order_.pop_front();
    oldest->second.pop_front();
    // An exporter with nothing left goes, so senders that came and went do
    // not pile up; nothing else in order_ names it.
    if (oldest->second.empty())
        byExporter_.erase(oldest);
}

void FaultIndex::Clear() {
    std::lock_guard lock(mutex_);
    order_.clear();
    byExporter_.clear();
}

std::size_t FaultIndex::Size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

std::uint64_t FaultIndex::Nearest(std::string_view exporter, std::uint64_t number, bool forward,
                                  std::span<const Range> kept) const {
    std::lock_guard lock(mutex_);
    const auto at = byExporter_.find(exporter);
    if (at == byExporter_.end())
        return 0;
    const std::deque<std::uint64_t>& numbers = at->second;
    // One binary search per kept range at most: a candidate outside every
    // range jumps to the next range's edge rather than stepping through.
    if (forward) {
        auto candidate = std::upper_bound(numbers.begin(), numbers.end(), number);
        for (const Range& range : kept) {
            if (range.second <= number)
                continue;
            candidate = std::lower_bound(candidate, numbers.end(), range.first);
            if (candidate == numbers.end())
                return 0;
            if (*candidate <= range.second)
                return *candidate;
        }
        return 0;
    }
    auto end = std::lower_bound(numbers.begin(), numbers.end(), number); // all before: < number
    for (auto range = kept.rbegin(); range != kept.rend(); ++range) {
        if (range->first >= number)
            continue;
        end = std::upper_bound(numbers.begin(), end, range->second);
        if (end == numbers.begin())
            return 0;
        if (*(end - 1) >= range->first)
            return *(end - 1);
    }
    return 0;
}
