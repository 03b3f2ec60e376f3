#include "report/utcoffsetcache.h"

#include <QDateTime>

#include <limits>
#include <utility>

UtcOffsetCache::UtcOffsetCache(QTimeZone zone) : zone_(std::move(zone)) {}

void UtcOffsetCache::Refill(std::int64_t msSinceEpoch) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, QTimeZone::utc());
    offsetSeconds_ = zone_.offsetFromUtc(at);

    if (!zone_.hasTransitions()) {
        // A fixed offset holds forever; a zone with daylight time but without
        // transition data cannot be cached safely, so it is asked every time.
        const bool fixed = !zone_.hasDaylightTime();
        validFromMs_ = fixed ? kMin : msSinceEpoch;
        validToMs_ = fixed ? kMax : msSinceEpoch + 1;
        return;
    }

    validFromMs_ = msSinceEpoch;
    validToMs_ = msSinceEpoch + 1;

    const QTimeZone::OffsetData next = zone_.nextTransition(at);
    if (!next.atUtc.isValid())
        validToMs_ = kMax;
    else if (next.atUtc.toMSecsSinceEpoch() > msSinceEpoch)
        validToMs_ = next.atUtc.toMSecsSinceEpoch();

    // previousTransition() is strictly before the instant, so when the instant
    // is itself a transition it returns the one before, whose offset differs:
    // then the interval starts at the instant.
    const QTimeZone::OffsetData previous = zone_.previousTransition(at);
    if (previous.atUtc.isValid() && previous.offsetFromUtc == offsetSeconds_ &&
        previous.atUtc.toMSecsSinceEpoch() <= msSinceEpoch)
        validFromMs_ = previous.atUtc.toMSecsSinceEpoch();
}
