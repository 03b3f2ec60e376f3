// Sending a capture to a collector on a thread of its own, so that the window
// stays responsive: progress and Cancel for the window, the outcome once the
// thread has ended.
#pragma once

#include "collector/capturesender.h"

#include <QString>

#include <atomic>
#include <thread>

class CaptureSending {
public:
    CaptureSending(const QString& path, const Endpoint& target, SendPace pace,
                   std::uint64_t passes);
    ~CaptureSending(); // cancels and waits

    // Any time: datagrams sent so far.
    std::uint64_t Sent() const { return sent_.load(std::memory_order_relaxed); }
    void Cancel() { cancel_ = true; }
    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Once Done: what the sending came to.
    const SendOutcome& Outcome() const { return outcome_; }

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> sent_{0};
    SendOutcome outcome_;
    std::thread thread_;
};
