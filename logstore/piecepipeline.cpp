#include "logstore/piecepipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Filled buffers that may wait: enough to ride out a slow write.
constexpr std::size_t kMaxWaiting = 4;

struct Cancelled {};

class PieceQueue {
public:
    // Producer: waits for room, hands `filled` over, takes an empty buffer.
    void Push(std::string& filled) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return cancelled_ || full_.size() < kMaxWaiting; });
        if (cancelled_)
            throw Cancelled{};
        full_.push_back(std::move(filled));
        filled = std::string();
        if (!empty_.empty()) {
            filled = std::move(empty_.back());
            empty_.pop_back();
        }
        changed_.notify_all();
    }
    void Finish(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = error;
        changed_.notify_all();
    }
    // Consumer: false once the producer finished and nothing waits.
    bool Pop(std::string& piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return finished_ || !full_.empty(); });
        if (full_.empty())
            return false;
        piece = std::move(full_.front());
        full_.pop_front();
        changed_.notify_all();
        return true;
    }
    void Recycle(std::string& piece) {
        piece.clear();
        std::lock_guard lock(mutex_);
        empty_.push_back(std::move(piece));
    }
    void Cancel() {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    std::exception_ptr Error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> full_;
    std::vector<std::string> empty_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::exception_ptr error_;
};

} // namespace

void RunPiecePipeline(const std::function<void(const EmitPiece&)>& produce,
                      const std::function<void(std::string_view)>& consume) {
    PieceQueue queue;
    std::thread producer([&queue, &produce] {
        std::exception_ptr error;
        try {
            produce([&queue](std::string& filled) { queue.Push(filled); });
        } catch (const Cancelled&) {
        } catch (...) {
            error = std::current_exception();
        }
        queue.Finish(error);
    });
    try {
        std::string piece;
        while (queue.Pop(piece)) {
            consume(piece);
            queue.Recycle(piece);
        }
    } catch (...) {
        queue.Cancel();
        producer.join();
        throw;
    }
    producer.join();
    if (const std::exception_ptr error = queue.Error())
        std::rethrow_exception(error);
}
