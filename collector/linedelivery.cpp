#include "collector/linedelivery.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

// Buffers kept for reuse: enough for the batches in flight; larger ones are
// freed so that one burst does not pin its memory.
constexpr std::size_t kMaxSpares = 4;
constexpr std::size_t kMaxSpareBytes = 8 * 1024 * 1024;

QEvent::Type WakeUpEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

// A plain event carries no data from the posting thread, so the owner thread
// reads nothing that the listener wrote except under mutex_.
class LineDelivery::WakeUpReceiver : public QObject {
public:
    explicit WakeUpReceiver(LineDelivery& delivery) : delivery_(delivery) {}

protected:
    void customEvent(QEvent*) override { delivery_.OnWakeUp(); }

private:
    LineDelivery& delivery_;
};

LineDelivery::LineDelivery(Log& log, std::size_t boundBytes)
    : log_(log), boundBytes_(boundBytes), owner_(std::this_thread::get_id()),
      receiver_(std::make_unique<WakeUpReceiver>(*this)) {
    WakeUpEventType(); // registered here, not first on the listener thread
}

LineDelivery::~LineDelivery() = default;

void LineDelivery::Post(CompactLines lines) {
    if (lines.Empty())
        return;
    const std::size_t bytes = lines.bytes.size();
    {
        std::unique_lock lock(mutex_);
        const auto room = [&] {
            return !waiting_ || pending_.empty() || pendingBytes_ + bytes <= boundBytes_;
        };
        // The owner thread cannot wait for itself.
        if (!room() && std::this_thread::get_id() != owner_) {
            ++waits_;
            roomMade_.wait(lock, room);
        }
        // Taking the batch over costs the listener no copy of its text.
        pending_.push_back(std::move(lines));
        pendingBytes_ += bytes;
        peakBytes_ = std::max<std::uint64_t>(peakBytes_, pendingBytes_);
        if (wakeUpPosted_)
            return;
        wakeUpPosted_ = true;
    }
    QCoreApplication::postEvent(receiver_.get(), new QEvent(WakeUpEventType()));
}

void LineDelivery::Flush() {
    Drain();
}

void LineDelivery::OnWakeUp() {
    {
        std::lock_guard lock(mutex_);
        wakeUpPosted_ = false;
    }
    Drain();
}

void LineDelivery::Drain() {
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return;
        drained_.swap(pending_);
        pendingBytes_ = 0;
    }
    roomMade_.notify_all();
    for (CompactLines& lines : drained_) {
        log_.AppendCompact(lines);
        lines.bytes.clear();
    }
    {
        std::lock_guard lock(mutex_);
        for (CompactLines& lines : drained_) {
            if (spares_.size() >= kMaxSpares)
                break;
            if (lines.bytes.capacity() <= kMaxSpareBytes)
                spares_.push_back(std::move(lines.bytes));
        }
    }
    drained_.clear();
}

void LineDelivery::StopWaiting() {
    {
        std::lock_guard lock(mutex_);
        waiting_ = false;
    }
    roomMade_.notify_all();
}

void LineDelivery::ResumeWaiting() {
    std::lock_guard lock(mutex_);
    waiting_ = true;
}

std::uint64_t LineDelivery::PeakBacklogBytes() const {
    std::lock_guard lock(mutex_);
    return peakBytes_;
}

std::uint64_t LineDelivery::Waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
}

void LineDelivery::ResetPeak() {
    std::lock_guard lock(mutex_);
    peakBytes_ = pendingBytes_;
}

std::size_t LineDelivery::PendingBatches() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::string LineDelivery::TakeSpare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty())
        return {};
    std::string spare = std::move(spares_.back());
    spares_.pop_back();
    return spare;
}
