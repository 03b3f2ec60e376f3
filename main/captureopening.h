// Reading a capture into the collector on a thread of its own, so that the
// window stays responsive: progress and Cancel for the window, the outcome
// once the thread has ended.
#pragma once

#include "capture/capturereader.h"
#include "collector/capturereplay.h"
#include "collector/collectorcontrol.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class CaptureOpening {
public:
    // Starts replaying `reader` into `control`, which StartReplay readied.
    CaptureOpening(std::unique_ptr<CaptureReader> reader, CollectorControl& control);
    ~CaptureOpening(); // cancels and waits

    // Any time: how much of the file is read, 0 to 1000.
    int Permille() const;
    void Cancel();
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Waits for the thread; then Outcome() is complete.
    void Wait();
    const ReplayOutcome& Outcome() const { return outcome_; }

private:
    std::unique_ptr<CaptureReader> reader_;
    CollectorControl& control_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> bytesRead_{0};
    ReplayOutcome outcome_;
    std::thread thread_;
};
