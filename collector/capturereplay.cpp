#include "collector/capturereplay.h"

#include <chrono>
#include <thread>

ReplayOutcome ReplayCapture(CaptureReader& reader, CollectorControl& control,
                            const std::atomic<bool>& cancel,
                            const std::function<void(std::uint64_t bytesRead)>& afterBatch) {
    ReplayOutcome outcome;
    CapturedDatagram datagram;
    int inBatch = 0;
    const auto handOver = [&] {
        control.ReplayBatchDone();
        if (afterBatch)
            afterBatch(reader.BytesRead());
        inBatch = 0;
        while (control.PendingLineBatches() > kMaxPendingReplayBatches &&
               !cancel.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    try {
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
    } catch (const CaptureError& error) {
        outcome.error = error.what();
    }
    handOver();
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
