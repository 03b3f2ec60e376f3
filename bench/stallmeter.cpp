/*
 * Keeps the largest amount by which the gap between ticks of a repeating precise timer exceeds its
 * interval; Start resets the figures, and Stop takes one last reading before stopping.
 */
#include "stallmeter.h"

#include <algorithm>

StallMeter::StallMeter(int intervalMs, QObject* parent) : QObject(parent), intervalMs_(intervalMs) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs_);
    connect(&timer_, &QTimer::timeout, this, &StallMeter::Tick);
}

void StallMeter::Start() {
    worstNs_ = 0;
    clock_.start();
    lastNs_ = 0;
    timer_.start();
}

void StallMeter::Stop() {
    // Reading once more first counts a stall still running when measuring ends.
    Tick();
    timer_.stop();
}

void StallMeter::Tick() {
    const qint64 now = clock_.nsecsElapsed();
    // With a 5 ms interval, a tick 12 ms after the last is 7 ms late; early ticks come out
    // negative, and the max against the 0 set in Start drops them.
    const qint64 late = now - lastNs_ - qint64{intervalMs_} * 1'000'000;
    worstNs_ = std::max(worstNs_, late);
    lastNs_ = now;
}
