/*
 * Starts SendCapture on a thread in the member initializer. thread_ is declared last, so cancel_,
 * done_, sent_ and outcome_ are built before the thread touches them. The destructor sets cancel_
 * and joins, and SendCapture receives cancel_ so it can stop early.
 */
#include "main/capturesending.h"

CaptureSending::CaptureSending(const QString& path, const Endpoint& target, SendPace pace,
                               std::uint64_t passes)
    : thread_([this, path, target, pace, passes] {
          outcome_ = SendCapture(path, target, pace, passes, cancel_,
                                 [this](const SendProgress& progress) {
                                     sent_.store(progress.datagrams, std::memory_order_relaxed);
                                 });
          done_.store(true, std::memory_order_release);
      }) {}

CaptureSending::~CaptureSending() {
    cancel_ = true;
    thread_.join();
}
