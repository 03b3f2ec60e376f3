/*
 * Post queues blocks in waiting_ under mutex_. The thread takes the oldest block, signals taken_
 * and writes it outside the lock. It then returns the emptied string to spares_, which Post hands
 * back. Finish sets finishing_ and joins, and the thread drains the queue before it ends.
 */
#include "report/textwritingthread.h"

#include <utility>

TextWritingThread::TextWritingThread(LogTextWriter& writer)
    : writer_(writer), thread_(&TextWritingThread::Write, this) {}

TextWritingThread::~TextWritingThread() {
    Finish();
}

std::string TextWritingThread::Post(std::string lines) {
    std::unique_lock lock(mutex_);
    // Post blocks while kBlocksWaiting blocks are already queued.
    taken_.wait(lock, [this] { return waiting_.size() < kBlocksWaiting; });
    waiting_.push_back(std::move(lines));
    posted_.notify_one();
    if (spares_.empty())
        return {};
    std::string spare = std::move(spares_.back());
    spares_.pop_back();
    return spare;
}

std::string TextWritingThread::Finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        posted_.notify_one();
        thread_.join();
    }
    return error_;
}

void TextWritingThread::Write() {
    for (;;) {
        std::string block;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return !waiting_.empty() || finishing_; });
            // The thread stops only when finishing_ is set and the queue is empty, so every block
            // posted before Finish is handled.
            if (waiting_.empty())
                return;
            block = std::move(waiting_.front());
            waiting_.pop_front();
        }
        taken_.notify_one();
        // After a failure, blocks are still taken and dropped, so Post never waits forever on a
        // stalled queue.
        if (!Failed()) {
            try {
                writer_.AddCrLfLines(block);
            } catch (const LogSaveError& error) {
                error_ = error.what();
                failed_.store(true, std::memory_order_relaxed);
            }
        }
        block.clear();
        std::lock_guard lock(mutex_);
        // The number of kept spares is capped, so memory stays bounded.
        if (spares_.size() < kBlocksWaiting)
            spares_.push_back(std::move(block));
    }
}
