#include "collector/linedelivery.h"

#include <QCoreApplication>
#include <QEvent>
#include <utility>

namespace {

constexpr std::size_t kKeptBufferBytes = 8u << 20;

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

void LineDelivery::Post(std::string lines) {
    if (lines.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        // Appending into the buffer that the owner thread handed back reuses
        // memory already mapped; taking `lines` over wins only while that
        // buffer is too small to hold them.
        if (pending_.empty() && pending_.capacity() < lines.size())
            pending_ = std::move(lines);
        else
            pending_ += lines;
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
    log_.AppendLines(drained_);
    drained_.clear();
    // The buffer goes back to the listener on the next swap; one grown by a
    // large backlog is let go instead.
    if (drained_.capacity() > kKeptBufferBytes)
        std::string().swap(drained_);
}
