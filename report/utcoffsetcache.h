// Offset from UTC of one time zone at a given instant, remembered for the
// whole interval between the zone's transitions so that converting many
// nearby instants asks the time zone database only once.
#pragma once

#include <QTimeZone>

#include <cstdint>

class UtcOffsetCache {
public:
    explicit UtcOffsetCache(QTimeZone zone);

    // Seconds to add to UTC to get local wall-clock time at that instant.
    int OffsetSeconds(std::int64_t msSinceEpoch) {
        if (msSinceEpoch < validFromMs_ || msSinceEpoch >= validToMs_)
            Refill(msSinceEpoch);
        return offsetSeconds_;
    }

private:
    void Refill(std::int64_t msSinceEpoch);

    QTimeZone zone_;
    // The offset holds for instants in [validFromMs_, validToMs_).
    std::int64_t validFromMs_ = 0;
    std::int64_t validToMs_ = 0;
    int offsetSeconds_ = 0;
};
