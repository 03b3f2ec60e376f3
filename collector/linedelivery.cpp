#include "collector/linedelivery.h"

#include <QCoreApplication>
#include <QEvent>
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

LineDelivery::LineDelivery(Log& log)
    : log_(log), receiver_(std::make_unique<WakeUpReceiver>(*this)) {
    WakeUpEventType(); // registered here, not first on the listener thread
}

LineDelivery::~LineDelivery() = default;

void LineDelivery::Post(CompactLines lines) {
    if (lines.Empty())
        return;
    {
        std::lock_guard lock(mutex_);
        // Taking the batch over costs the listener no copy of its text.
        pending_.push_back(std::move(lines));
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
    }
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
