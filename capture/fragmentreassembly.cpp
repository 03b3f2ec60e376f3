#include "capture/fragmentreassembly.h"

#include <algorithm>
#include <cstring>

bool FragmentReassembly::Add(const FragmentKey& key, std::size_t offsetBytes, bool more,
                             std::span<const std::uint8_t> bytes, std::int64_t timeNs) {
    Expire(timeNs);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&key](const Pending& p) { return p.key == key; });
    if (it == pending_.end()) {
        if (pending_.size() >= kMaxPending) {
            pending_.erase(pending_.begin()); // the oldest
            ++incomplete_;
        }
        pending_.push_back({key, timeNs, {}, {}, 0, false});
        it = pending_.end() - 1;
    }
    Pending& p = *it;
    const std::size_t end = offsetBytes + bytes.size();
    bool broken = end > kMaxDatagramBytes || (p.knowTotal && end > p.totalBytes);
    if (!more && !broken) {
        if (p.knowTotal && p.totalBytes != end)
            broken = true;
        p.knowTotal = true;
        p.totalBytes = end;
        // Bytes already held beyond the end cannot belong to this datagram.
        for (const auto& range : p.have)
            broken = broken || range.second > end;
    }
    if (broken) {
        pending_.erase(it);
        ++incomplete_;
        return false;
    }
    if (p.bytes.size() < end)
        p.bytes.resize(end);
    if (!bytes.empty())
        std::memcpy(p.bytes.data() + offsetBytes, bytes.data(), bytes.size());
    p.have.emplace_back(offsetBytes, end);
    if (!IsWhole(p))
        return false;
    completed_.assign(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(p.totalBytes));
    pending_.erase(it);
    return true;
}

bool FragmentReassembly::IsWhole(const Pending& pending) {
    if (!pending.knowTotal)
        return false;
    std::vector<std::pair<std::size_t, std::size_t>> ranges = pending.have;
    std::sort(ranges.begin(), ranges.end());
    std::size_t covered = 0;
    for (const auto& [first, last] : ranges) {
        if (first > covered)
            return false;
        covered = std::max(covered, last);
    }
    return covered >= pending.totalBytes;
}

void FragmentReassembly::Expire(std::int64_t timeNs) {
    const auto old = std::remove_if(pending_.begin(), pending_.end(), [timeNs](const Pending& p) {
        return timeNs - p.firstNs > kTimeoutNs;
    });
    incomplete_ += static_cast<std::uint64_t>(pending_.end() - old);
    pending_.erase(old, pending_.end());
}

void FragmentReassembly::Finish() {
    incomplete_ += pending_.size();
    pending_.clear();
}
