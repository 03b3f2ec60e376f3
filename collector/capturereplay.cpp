#include "collector/capturereplay.h"

#include <chrono>
#include <exception>
#include <new>
#include <thread>

namespace {

// The message for what stopped a replay: the reader's own error, or anything
// else thrown on the way (out of memory, most likely), told as where it stopped.
std::string StoppedText(const CaptureReader& reader, const std::exception& error) {
    if (dynamic_cast<const CaptureError*>(&error) != nullptr)
        return error.what();
    const bool outOfMemory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
    return CaptureErrorMessage(reader.Path(),
                               "stopped after " + std::to_string(reader.Counts().packets) +
                                   " packets: " + (outOfMemory ? "out of memory" : error.what()));
}

} // namespace

ReplayOutcome ReplayCapture(CaptureReader& reader, CollectorControl& control,
                            const std::atomic<bool>& cancel,
                            const std::function<void(std::uint64_t bytesRead)>& afterBatch) {
    ReplayOutcome outcome;
    CapturedDatagram datagram;
    int inBatch = 0;
    const auto handOver = [&] {
        control.ReplayBatchDone();
        inBatch = 0;
        if (!outcome.error.empty())
            return; // no progress to tell
        if (afterBatch)
            afterBatch(reader.BytesRead());
        while (control.PendingLineBatches() > kMaxPendingReplayBatches &&
               !cancel.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Whatever is thrown ends the replay with a message, on the window's
    // reading thread too, where it would otherwise end the program; the first
    // is the one told.
    const auto guarded = [&](const auto& step) {
        try {
            step();
        } catch (const std::exception& error) {
            if (outcome.error.empty())
                outcome.error = StoppedText(reader, error);
        }
    };
    guarded([&] {
        while (reader.Next(datagram)) {
            control.ReplayDatagram(datagram);
            if (++inBatch == kReplayBatch) {
                handOver();
                if (cancel.load(std::memory_order_relaxed)) {
                    outcome.cancelled = true;
                    break;
                }
            }
        }
    });
    // The lines of the datagrams read before a problem go to the log too.
    guarded(handOver);
    outcome.counts = reader.Counts();
    return outcome;
}

std::string ReplaySkippedText(const CaptureCounts& counts) {
    std::string text;
    const auto add = [&text](std::uint64_t count, const char* one, const char* many) {
        if (count == 0)
            return;
        if (!text.empty())
            text += ", ";
        text += std::to_string(count) + ' ' + (count == 1 ? one : many);
    };
    add(counts.incompleteFragmented, "fragmented datagram incomplete",
        "fragmented datagrams incomplete");
    add(counts.otherPorts, "datagram to another port", "datagrams to other ports");
    add(counts.notUdp, "packet not UDP", "packets not UDP");
    add(counts.cut, "packet cut short", "packets cut short");
    return text;
}
