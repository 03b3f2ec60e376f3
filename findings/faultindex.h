// The numbers of the datagrams in which the exporter checks found anything,
// per exporter ("192.0.2.1:2055", "[2001:db8::1]:2055"), so that stepping
// from one faulty datagram to the next of the same exporter is a look-up,
// not a replay of every kept datagram. Bounded: past the cap the oldest
// number of all exporters goes. The listener thread adds, any thread looks
// up; only datagrams with a finding reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class FaultIndex {
public:
    static constexpr std::size_t kDefaultCap = std::size_t(1) << 20;

    // Datagram numbers inclusive, [first, last]: what is still kept.
    using Range = std::pair<std::uint64_t, std::uint64_t>;

    explicit FaultIndex(std::size_t cap = kDefaultCap) : cap_(cap == 0 ? 1 : cap) {}

    // Datagram `number` of `exporter` showed a finding. Numbers grow: one
    // not above the exporter's latest is ignored.
    void Add(std::string_view exporter, std::uint64_t number);
    // Forgets every number, as at a new start.
    void Clear();

    // The nearest number of `exporter` after (`forward`) or before `number`
    // that lies in one of `kept` (sorted, not overlapping); 0 when none.
    std::uint64_t Nearest(std::string_view exporter, std::uint64_t number, bool forward,
                          std::span<const Range> kept) const;

    // Numbers held now, over every exporter.
    std::size_t Size() const;

private:
    using Numbers = std::map<std::string, std::deque<std::uint64_t>, std::less<>>;

    const std::size_t cap_;
    mutable std::mutex mutex_;
    Numbers byExporter_;
    // Whose number each is, oldest first over all exporters: numbers grow,
    // so the front's exporter holds the oldest at its own front.
    std::deque<Numbers::iterator> order_;
};
