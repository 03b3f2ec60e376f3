// Records per second over the last ten seconds, from arrivals counted in
// tenth-of-a-second slots, so the figure moves smoothly between refreshes.
#pragma once

#include <array>
#include <cstdint>

class RecordRate {
public:
    static constexpr std::int64_t kWindowMs = 10'000;

    void Add(std::int64_t arrivalMs, std::uint32_t records) {
        Slot& slot = SlotFor(arrivalMs);
        const std::int64_t index = FloorDiv(arrivalMs, kSlotMs);
        if (slot.index != index)
            slot = {index, 0};
        slot.records += records;
    }

    // Records that arrived in the last ten seconds before `nowMs`, per second.
    // A stream seen for less than that is measured over the time it has been
    // seen (at least a second), so a new stream shows its rate at once.
    double PerSecond(std::int64_t nowMs, std::int64_t firstSeenMs) const {
        const std::int64_t newest = FloorDiv(nowMs, kSlotMs);
        std::uint64_t records = 0;
        for (const Slot& slot : slots_)
            if (slot.index <= newest && slot.index > newest - kSlots)
                records += slot.records;
        std::int64_t spanMs = nowMs - firstSeenMs;
        if (spanMs > kWindowMs)
            spanMs = kWindowMs;
        if (spanMs < 1000)
            spanMs = 1000;
        return static_cast<double>(records) * 1000.0 / static_cast<double>(spanMs);
    }

private:
    static constexpr std::int64_t kSlotMs = 100;
    static constexpr std::int64_t kSlots = kWindowMs / kSlotMs;

    struct Slot {
        std::int64_t index = -1;
        std::uint64_t records = 0;
    };

    static constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
        const std::int64_t q = a / b;
        return (a % b != 0 && a < 0) ? q - 1 : q;
    }
    Slot& SlotFor(std::int64_t ms) {
        const std::int64_t index = FloorDiv(ms, kSlotMs);
        return slots_[static_cast<std::size_t>(((index % kSlots) + kSlots) % kSlots)];
    }

    std::array<Slot, kSlots> slots_{};
};
