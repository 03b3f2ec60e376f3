/*
 * Catches SIGINT and SIGTERM for as long as a StopSignals lives, in one of two forms. The callback
 * form runs onSignal on the Qt event loop through a self-pipe watched by a socket notifier. The
 * flag form only sets an atomic flag. Both install the same handler, keep the previous handlers
 * and put them back on destruction. The pipe, flag and saved handlers are file-level globals
 * shared by every instance.
 */
#include "main/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// A handler may do little: it writes one byte that the event loop sees.
int signalPipe[2] = {-1, -1};
struct sigaction formerInt, formerTerm;
std::atomic<bool>* raisedFlag = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// errno is saved and restored because the write may change it under the interrupted code. The pipe
// is non-blocking, so when it is full the byte is dropped instead of stalling the handler.
void NoteSignal(int) {
    const int saved = errno;
    const char byte = 0;
    if (raisedFlag != nullptr)
        raisedFlag->store(true);
    if (signalPipe[1] >= 0) {
        [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void()> onSignal) {
    // Non-blocking lets the drain loop stop once the pipe is empty; close-on-exec keeps the pipe
    // out of child processes.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Cannot watch for SIGINT and SIGTERM");
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [onSignal = std::move(onSignal)] {
                         char bytes[16];
                         // The pipe is drained fully, so several signals that arrive before the
                         // loop runs lead to one onSignal call.
                         while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
                         }
                         onSignal();
                     });
    Catch();
}

// No pipe is opened here, so the handler only writes when a pipe from the callback form is still
// open.
StopSignals::StopSignals(std::atomic<bool>& raised) {
    raisedFlag = &raised;
    Catch();
}

void StopSignals::Catch() {
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls that a signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &formerInt);
    ::sigaction(SIGTERM, &action, &formerTerm);
}

StopSignals::~StopSignals() {
    ::sigaction(SIGINT, &formerInt, nullptr);
    ::sigaction(SIGTERM, &formerTerm, nullptr);
    // The old handlers are back before the flag pointer is cleared and the pipe closed. The flag
    // form returns early because it opened no pipe.
    raisedFlag = nullptr;
    if (!notifier_)
        return;
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}
