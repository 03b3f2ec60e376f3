// Carries finished log lines from the listener thread to the thread that owns
// the log. The listener queues its batches (moved, not copied) and, when no
// wake-up is on its way, posts one that appends everything queued. The queue
// is bounded in bytes: a listener that finds the owner thread that far behind
// waits for it, and the socket's buffer takes what arrives meanwhile.
#pragma once

#include "report/log.h"

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LineDelivery {
public:
    // Bytes of batches waiting for the owner thread before a poster waits:
    // about a second of the busiest stream the listener keeps up with.
    static constexpr std::size_t kDefaultBoundBytes = 32u << 20;

    // Create on the thread that owns `log`; the wake-ups run there.
    explicit LineDelivery(Log& log, std::size_t boundBytes = kDefaultBoundBytes);
    ~LineDelivery();
    LineDelivery(const LineDelivery&) = delete;
    LineDelivery& operator=(const LineDelivery&) = delete;

    // Any thread: queues a batch of lines. Another thread than the owner
    // first waits while the batches queued and this one would pass the bound
    // (a batch finding the queue empty never waits), unless StopWaiting was
    // called.
    void Post(CompactLines lines);

    // Owner thread, before it waits for a thread that posts: that thread's
    // posts stop waiting, and one waiting now goes on. ResumeWaiting undoes it.
    void StopWaiting();
    void ResumeWaiting();

    // Any thread: the most bytes that waited for the owner thread at once
    // since the last ResetPeak, and the bound.
    std::uint64_t PeakBacklogBytes() const;
    void ResetPeak();
    // Any thread: posts that had to wait, since the delivery was made.
    std::uint64_t Waits() const;
    std::size_t BoundBytes() const { return boundBytes_; }

    // Any thread: batches queued and not yet being appended.
    std::size_t PendingBatches();

    // Any thread: the emptied bytes of an earlier batch (capacity kept), or
    // an empty string when none is left, for the next batch to reuse.
    std::string TakeSpare();

    // Owner thread: appends everything queued now, in order. A wake-up that
    // is still on its way afterwards finds nothing to do.
    void Flush();

private:
    class WakeUpReceiver;
    void OnWakeUp();
    void Drain();

    Log& log_;
    const std::size_t boundBytes_;
    const std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable roomMade_;
    std::vector<CompactLines> pending_;
    std::size_t pendingBytes_ = 0; // under mutex_
    std::uint64_t peakBytes_ = 0;  // under mutex_
    bool waiting_ = true;          // under mutex_
    std::uint64_t waits_ = 0;      // under mutex_
    // Owner thread only: the batches being appended; the emptied vector is
    // swapped back into pending_ next time.
    std::vector<CompactLines> drained_;
    // Appended batches, cleared, waiting to be reused (under mutex_).
    std::vector<std::string> spares_;
    bool wakeUpPosted_ = false;
    // Receives the wake-ups; destroying it discards any still queued.
    std::unique_ptr<WakeUpReceiver> receiver_;
};
