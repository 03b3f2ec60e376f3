/*
 * Runs a producer-consumer pipeline in which worker threads format numbered parts into string
 * buffers and the calling thread consumes those buffers strictly in part order. PartQueues guards
 * everything with one mutex and one condition variable: it hands parts out in order, keeps a
 * window of per-part piece queues starting at the part being consumed, and returns emptied buffers
 * to workers. Workers block in Claim when too far ahead and in Push when a part's queue is full,
 * while the consumer blocks in Pop until the front part has a piece or is done. Any failure sets a
 * cancel flag that wakes every waiter, and the first stored error is rethrown after all threads
 * are joined.
 */
#include "logstore/piecepipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Filled buffers that one part may have waiting: enough to ride out a slow write.
constexpr std::size_t kMaxWaiting = 4;
// Parts a worker may start beyond the one being consumed, so that memory stays
// bounded however small the parts are.
constexpr std::size_t kPartsAhead = 8;

// Thrown out of Push once cancelled, to unwind a producer; workers swallow it because the cause is
// already recorded or lies with the consumer.
struct Cancelled {};

class PartQueues {
public:
    explicit PartQueues(std::size_t parts) : parts_(parts) {}

    // Worker: the next part to make, or false when none is left.
    bool Claim(std::size_t& part) {
        std::unique_lock lock(mutex_);
        // With base_ at 0, parts 0 to 7 can be claimed; claiming part 8 waits until the consumer
        // finishes part 0 and base_ becomes 1.
        changed_.wait(
            lock, [this] { return cancelled_ || next_ >= parts_ || next_ < base_ + kPartsAhead; });
        if (cancelled_ || next_ >= parts_)
            return false;
        part = next_++;
        // Parts are claimed in increasing order, so this normally appends one slot, which makes
        // Slot(part) valid for the later Push and Done.
        while (base_ + window_.size() <= part)
            window_.emplace_back();
        return true;
    }
    // Worker: waits for room in the part's queue, hands `filled` over, takes
    // an empty buffer.
    void Push(std::size_t part, std::string& filled) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || Slot(part).pieces.size() < kMaxWaiting; });
        if (cancelled_)
            throw Cancelled{};
        Slot(part).pieces.push_back(std::move(filled));
        // Reuses a buffer the consumer recycled, keeping its capacity; if none is waiting, the
        // worker gets a fresh empty string.
        filled = std::string();
        if (!empty_.empty()) {
            filled = std::move(empty_.back());
            empty_.pop_back();
        }
        changed_.notify_all();
    }
    void Done(std::size_t part) {
        std::lock_guard lock(mutex_);
        Slot(part).done = true;
        changed_.notify_all();
    }
    void Fail(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        // Keeps only the first error; Cancel passes null, so a consumer-side cancel leaves Error
        // returning null unless a worker had already failed.
        if (!error_)
            error_ = error;
        cancelled_ = true;
        changed_.notify_all();
    }
    // Consumer: the next piece in order; false once every part is done or
    // a worker failed.
    bool Pop(std::string& piece) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] {
                return cancelled_ || base_ >= parts_ ||
                       (!window_.empty() &&
                        (!window_.front().pieces.empty() || window_.front().done));
            });
            // With zero parts this returns false at once, before any slot exists.
            if (cancelled_ || base_ >= parts_)
                return false;
            Part& front = window_.front();
            if (!front.pieces.empty()) {
                piece = std::move(front.pieces.front());
                front.pieces.pop_front();
                changed_.notify_all();
                return true;
            }
            // A done part with no pieces left is dropped; advancing base_ lets workers claim
            // further parts.
            window_.pop_front();
            ++base_;
            changed_.notify_all();
        }
    }
    void Recycle(std::string& piece) {
        // clear keeps the capacity, so the buffer goes back to a worker ready to refill.
        piece.clear();
        std::lock_guard lock(mutex_);
        empty_.push_back(std::move(piece));
    }
    void Cancel() { Fail(nullptr); }
    std::exception_ptr Error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    struct Part {
        std::deque<std::string> pieces;
        bool done = false;
    };
    Part& Slot(std::size_t part) { return window_[part - base_]; }

    const std::size_t parts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Parts [base_, base_ + window_.size()); base_ is the one being consumed.
    std::deque<Part> window_;
    std::size_t base_ = 0;
    std::size_t next_ = 0;
    std::vector<std::string> empty_;
    bool cancelled_ = false;
    std::exception_ptr error_;
};

} // namespace

std::size_t PieceWorkers() {
    // hardware_concurrency may report 0; the clamp turns that into 1.
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 2);
}

void RunPiecePipeline(
    std::size_t parts, std::size_t workers,
    const std::function<void(std::size_t worker, std::size_t part, const EmitPiece&)>& produce,
    const std::function<void(std::string_view)>& consume) {
    PartQueues queues(parts);
    std::vector<std::thread> threads;
    // At least one worker starts even when zero are asked for, or Pop would wait forever.
    for (std::size_t worker = 0; worker < std::max<std::size_t>(workers, 1); ++worker) {
        threads.emplace_back([&queues, &produce, worker] {
            try {
                for (std::size_t part; queues.Claim(part);) {
                    produce(worker, part,
                            [&queues, part](std::string& filled) { queues.Push(part, filled); });
                    queues.Done(part);
                }
            } catch (const Cancelled&) {
            } catch (...) {
                queues.Fail(std::current_exception());
            }
        });
    }
    auto joinAll = [&threads] {
        for (std::thread& thread : threads)
            thread.join();
    };
    try {
        std::string piece;
        while (queues.Pop(piece)) {
            consume(piece);
            queues.Recycle(piece);
        }
    } catch (...) {
        queues.Cancel();
        joinAll();
        throw;
    }
    // Reached after all parts or after a worker failure made Pop return false; the worker's error
    // surfaces only once every thread has ended.
    joinAll();
    if (const std::exception_ptr error = queues.Error())
        std::rethrow_exception(error);
}
