// Sends a capture's NetFlow, IPFIX and sFlow datagrams to a collector, on the
// calling thread: at the capture's own pace, a multiple of it, or a fixed
// rate; one UDP socket per exporter of the capture (by source address and
// port), so that the collector sees as many senders as there were.
#pragma once

#include "capture/capturereader.h"
#include "collector/endpointtext.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct SendPace {
    double speed = 1;           // times the capture's pace, when no rate
    std::optional<double> rate; // datagrams a second; 0: as fast as sends go
};

struct SendProgress {
    std::uint64_t datagrams = 0; // sent, every pass together
    std::uint64_t skipped = 0;   // neither NetFlow, IPFIX nor sFlow
    std::size_t sockets = 0;     // exporters of the capture seen so far
    std::uint64_t pass = 1;      // 1 to the number of passes
};

struct SendOutcome {
    SendProgress progress;
    CaptureCounts counts; // of the last pass
    // The message for the user when the capture could not be read or a send
    // failed; sending stops there.
    std::string error;
    bool cancelled = false;
};

// Whether a datagram is one of the flow protocols a replay sends: NetFlow v5,
// v9, IPFIX or sFlow v5.
bool IsFlowDatagram(std::span<const std::uint8_t> datagram);

// Sends the capture at `path` to `target` `passes` times. `onSent` runs after
// each datagram sent; `cancel` is looked at before each datagram and during
// every wait.
SendOutcome SendCapture(const QString& path, const Endpoint& target, SendPace pace,
                        std::uint64_t passes, const std::atomic<bool>& cancel,
                        const std::function<void(const SendProgress&)>& onSent = {});
