#include "collector/linedelivery.h"

#include <QMetaObject>
#include <utility>

LineDelivery::LineDelivery(Log& log) : log_(log), receiver_(std::make_unique<QObject>()) {}

LineDelivery::~LineDelivery() = default;

void LineDelivery::Post(std::string lines) {
    if (lines.empty())
        return;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            pending_ = std::move(lines);
        else
            pending_ += lines;
        if (wakeUpPosted_)
            return;
        wakeUpPosted_ = true;
    }
    QMetaObject::invokeMethod(
        receiver_.get(),
        [this] {
            {
                std::lock_guard lock(mutex_);
                wakeUpPosted_ = false;
            }
            Drain();
        },
        Qt::QueuedConnection);
}

void LineDelivery::Flush() {
    Drain();
}

void LineDelivery::Drain() {
    std::string lines;
    {
        std::lock_guard lock(mutex_);
        lines.swap(pending_);
    }
    if (!lines.empty())
        log_.AppendLines(lines);
}
