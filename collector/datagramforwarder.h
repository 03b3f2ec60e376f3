// Sends every datagram the listener takes on to other collectors, unchanged
// and in arrival order, from one socket per target. The datagrams of one
// receive go together, with one system call per target. A send never waits:
// what a full send buffer or an unreachable target refuses is counted per
// target, and the listener goes on.
#pragma once

#include "collector/endpointtext.h"
#include "collector/udpsender.h"
#include "netflow/messageconsumer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct ForwardFigures {
    std::string target; // "host:port"
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    // The system's error number of the latest failure it gave one for; 0
    // when none did.
    int lastError = 0;
};

class DatagramForwarder : public netflow::MessageConsumer {
public:
    // Opens the targets' sockets; throws std::runtime_error with the message
    // for the user when a target cannot be resolved or opened.
    explicit DatagramForwarder(const std::vector<Endpoint>& targets);
    ~DatagramForwarder() override;

    // Listener thread: the datagram's bytes, whether or not a view reports
    // it, go out with the others of its batch at BatchDone (or once
    // UdpSender::kMostPerCall are waiting).
    void Consume(const netflow::DecodedMessage& message) override;
    void BatchDone() override;

    // Any thread.
    std::vector<ForwardFigures> Figures() const;
    bool Empty() const { return targets_.empty(); }

private:
    struct Target {
        explicit Target(const Endpoint& endpoint) : text(endpoint.Text()), sender(endpoint) {}
        std::string text;
        UdpSender sender;
        std::atomic<std::uint64_t> sent{0};
        std::atomic<std::uint64_t> failed{0};
        std::atomic<int> lastError{0};
    };
    void SendWaiting();

    std::vector<std::unique_ptr<Target>> targets_;
    // Copies of the datagrams not sent yet, back to back, and where each ends.
    std::vector<std::uint8_t> waitingBytes_;
    std::vector<std::size_t> waitingEnds_;
    std::vector<std::span<const std::uint8_t>> waiting_;
};

// "; forwarded to 192.0.2.1:2055: 10 sent, 2 not sent (Socket Error # 111
// Connection refused)" for each target, for the This computer line; empty
// without targets.
std::string ForwardingText(const std::vector<ForwardFigures>& figures);
