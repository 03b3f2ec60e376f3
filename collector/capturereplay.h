// Feeds the datagrams of a capture through a collector's replay hand-over,
// in batches like the listener's, on the calling thread.
#pragma once

#include "capture/capturereader.h"
#include "collector/collectorcontrol.h"

#include <atomic>
#include <functional>
#include <string>

struct ReplayOutcome {
    CaptureCounts counts;
    // The message for the user when the file could not be read to its end,
    // or anything else thrown (out of memory) stopped the replay; the lines
    // of the datagrams before the problem are in the log.
    std::string error;
    bool cancelled = false;
};

// Datagrams replayed between two hand-overs of lines: the listener's batch.
inline constexpr int kReplayBatch = 64;
// Batches of lines a replay lets wait for the log's thread before it waits
// itself: a capture is read faster than a log may take its lines, and a large
// one must not pile up in memory meanwhile.
inline constexpr std::size_t kMaxPendingReplayBatches = 64;

// `control` must have been started with StartReplay; it is not stopped.
// `afterBatch` runs after each batch was handed over, with the bytes of the
// file read so far; `cancel` is looked at once per batch.
ReplayOutcome ReplayCapture(CaptureReader& reader, CollectorControl& control,
                            const std::atomic<bool>& cancel,
                            const std::function<void(std::uint64_t bytesRead)>& afterBatch = {});

// One line about what a replay left out, e.g. "2 fragmented datagrams
// incomplete, 10 datagrams to other ports, 3 packets not UDP"; empty when
// nothing was left out.
std::string ReplaySkippedText(const CaptureCounts& counts);
