// Carries finished log lines from the listener thread to the thread that owns
// the log. The listener never waits for that thread: it queues its batches
// (moved, not copied) and, when no wake-up is on its way, posts one that
// appends everything queued.
#pragma once

#include "report/log.h"

#include <QObject>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LineDelivery {
public:
    // Create on the thread that owns `log`; the wake-ups run there.
    explicit LineDelivery(Log& log);
    ~LineDelivery();
    LineDelivery(const LineDelivery&) = delete;
    LineDelivery& operator=(const LineDelivery&) = delete;

    // Any thread: queues a batch of lines.
    void Post(CompactLines lines);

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
    std::mutex mutex_;
    std::vector<CompactLines> pending_;
    // Owner thread only: the batches being appended; the emptied vector is
    // swapped back into pending_ next time.
    std::vector<CompactLines> drained_;
    // Appended batches, cleared, waiting to be reused (under mutex_).
    std::vector<std::string> spares_;
    bool wakeUpPosted_ = false;
    // Receives the wake-ups; destroying it discards any still queued.
    std::unique_ptr<WakeUpReceiver> receiver_;
};
