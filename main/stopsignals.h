// SIGINT and SIGTERM, for a run without a window that ends cleanly on them:
// the signal only notes itself, and the event loop calls back.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class QSocketNotifier;

class StopSignals {
public:
    // From now until destroyed, SIGINT and SIGTERM call `onSignal` on this
    // thread's event loop instead of ending the program. One at a time.
    explicit StopSignals(std::function<void()> onSignal);
    // The same for a thread without an event loop: the signal sets `raised`.
    explicit StopSignals(std::atomic<bool>& raised);
    ~StopSignals(); // the former handlers again
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void Catch();
    std::unique_ptr<QSocketNotifier> notifier_;
};
