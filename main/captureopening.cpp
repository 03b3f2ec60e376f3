/*
 * Runs ReplayCapture on a thread started in the constructor. The thread reports bytes read through
 * a relaxed atomic for Permille. It sets done_ with release after writing outcome_, so a caller
 * who sees Done() true, read with acquire, also sees the finished outcome.
 */
#include "main/captureopening.h"

CaptureOpening::CaptureOpening(std::unique_ptr<CaptureReader> reader, CollectorControl& control)
    : reader_(std::move(reader)), control_(control) {
    thread_ = std::thread([this, &control] {
        outcome_ = ReplayCapture(*reader_, control, cancel_, [this](std::uint64_t bytesRead) {
            bytesRead_.store(bytesRead, std::memory_order_relaxed);
        });
        done_.store(true, std::memory_order_release);
    });
}

CaptureOpening::~CaptureOpening() {
    Cancel();
    Wait();
}

void CaptureOpening::Cancel() {
    cancel_ = true;
    // The replay may be waiting for the window thread to take its lines.
    control_.StopHandOverWaits();
}

void CaptureOpening::Wait() {
    if (thread_.joinable())
        thread_.join();
}

int CaptureOpening::Permille() const {
    const std::uint64_t total = reader_->FileBytes();
    if (total == 0)
        return 0;
    const std::uint64_t read = bytesRead_.load(std::memory_order_relaxed);
    // 512 of 2048 bytes gives 250. std::min keeps the result at 1000 if more bytes than the file
    // size were reported.
    return static_cast<int>(std::min<std::uint64_t>(read, total) * 1000 / total);
}
