/*
 * Keeps partly arrived IP datagrams in pending_. Each fragment's bytes are copied to their offset
 * and the byte range is recorded, until the ranges cover the length set by the fragment without
 * the More flag. Every Add first expires entries older than the timeout, measured in capture time.
 * A finished or given-up key goes into done_, so later stragglers with the same key are flagged
 * afterDone and are not counted as incomplete a second time. A completed payload is copied into
 * completed_, which the next Add may overwrite.
 */
#include "capture/fragmentreassembly.h"

#include <algorithm>
#include <cstring>

namespace {

// Whether more than the timeout lies between `then` and `now`; capture times
// may be anywhere in int64_t, so the difference is taken unsigned.
bool TimedOut(std::int64_t then, std::int64_t now) {
    // Example: with then = -5 s and now = 40 s in ns, the unsigned difference is 45e9, over the
    // 30e9 limit. A now earlier than then never times out.
    return now > then && static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then) >
                             static_cast<std::uint64_t>(FragmentReassembly::kTimeoutNs);
}

} // namespace

bool FragmentReassembly::Add(const FragmentKey& key, std::size_t offsetBytes, bool more,
                             std::span<const std::uint8_t> bytes, std::int64_t timeNs) {
    Expire(timeNs);
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&key](const Pending& p) { return p.key == key; });
    if (it == pending_.end()) {
        // When full, the first entry in pending_ (the earliest added that is still waiting) is
        // given up to make room. It is counted as incomplete unless it was a straggler.
        if (pending_.size() >= kMaxPending)
            GiveUp(pending_.begin(), timeNs); // the oldest
        Pending& added = pending_.emplace_back();
        added.key = key;
        added.firstNs = timeNs;
        // A key seen in done_ within the timeout marks this entry as a straggler of that datagram.
        added.afterDone =
            std::any_of(done_.begin(), done_.end(), [&key](const Done& d) { return d.key == key; });
        it = pending_.end() - 1;
    }
    Pending& p = *it;
    // A clashing fragment gives up the whole datagram, not just itself. Remember then keeps later
    // fragments of it from being counted again.
    if (!Fits(p, offsetBytes, more, bytes)) {
        GiveUp(it, timeNs);
        return false;
    }
    const std::size_t end = offsetBytes + bytes.size();
    if (!more) {
        p.knowTotal = true;
        p.totalBytes = end;
    }
    // The buffer only grows. A fragment arriving out of order, e.g. offset 1480 before 0, leaves a
    // zero-filled gap until the earlier bytes come.
    if (p.bytes.size() < end)
        p.bytes.resize(end);
    if (!bytes.empty())
        std::memcpy(p.bytes.data() + offsetBytes, bytes.data(), bytes.size());
    p.have.emplace_back(offsetBytes, end);
    if (!IsWhole(p))
        return false;
    // The pending entry is erased just below, so completed_ must hold its own copy of the first
    // totalBytes.
    completed_.assign(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(p.totalBytes));
    Remember(p.key, timeNs);
    pending_.erase(it);
    return true;
}

bool FragmentReassembly::Fits(const Pending& pending, std::size_t offsetBytes, bool more,
                              std::span<const std::uint8_t> bytes) {
    const std::size_t end = offsetBytes + bytes.size();
    if (end > (pending.key.ipv6 ? kMaxIpv6Payload : kMaxIpv4Payload))
        return false;
    // Once the last fragment has set the total, nothing may end past it, and a second last
    // fragment must end at the same place.
    if (pending.knowTotal && (end > pending.totalBytes || (!more && end != pending.totalBytes)))
        return false;
    for (const auto& [first, last] : pending.have) {
        // Bytes already held beyond the end cannot belong to this datagram.
        if (!more && last > end)
            return false;
        // Overlapping fragments give the datagram up (RFC 8200 section 4.5,
        // RFC 5722), IPv4's as well; an exact copy of bytes held is a
        // duplicate the network made, and harmless.
        const std::size_t from = std::max(first, offsetBytes);
        const std::size_t to = std::min(last, end);
        if (from < to && std::memcmp(pending.bytes.data() + from,
                                     bytes.data() + (from - offsetBytes), to - from) != 0)
            return false;
    }
    return true;
}

bool FragmentReassembly::IsWhole(const Pending& pending) {
    if (!pending.knowTotal)
        return false;
    // Sorted by start, any range beginning beyond covered leaves a hole. For example, [0,8) then
    // [16,24) stops at 16 > 8.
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

void FragmentReassembly::GiveUp(PendingIt it, std::int64_t timeNs) {
    if (!it->afterDone)
        ++incomplete_;
    Remember(it->key, timeNs);
    pending_.erase(it);
}

void FragmentReassembly::Remember(const FragmentKey& key, std::int64_t timeNs) {
    std::erase_if(done_, [&key](const Done& d) { return d.key == key; });
    if (done_.size() >= kMaxPending)
        done_.erase(done_.begin());
    done_.push_back({key, timeNs});
}

void FragmentReassembly::Expire(std::int64_t timeNs) {
    std::erase_if(done_, [timeNs](const Done& d) { return TimedOut(d.atNs, timeNs); });
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (TimedOut(it->firstNs, timeNs)) {
            // GiveUp erases from the vector and so invalidates it. The saved index lets the walk
            // resume at the element that moved into this place.
            const auto at = it - pending_.begin();
            GiveUp(it, timeNs);
            it = pending_.begin() + at;
        } else {
            ++it;
        }
    }
}

void FragmentReassembly::Finish() {
    // Datagrams still waiting at the end count as incomplete unless they are stragglers. done_ is
    // cleared too, so no key memory carries over.
    incomplete_ += static_cast<std::uint64_t>(std::count_if(
        pending_.begin(), pending_.end(), [](const Pending& p) { return !p.afterDone; }));
    pending_.clear();
    done_.clear();
}
