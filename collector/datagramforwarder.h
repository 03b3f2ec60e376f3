// Sends every datagram the listener takes on to other collectors, unchanged
// and in arrival order, from one socket per target. A send never waits: what
// a full send buffer or an unreachable target refuses is counted per target,
// and the listener goes on.
#pragma once

#include "collector/endpointtext.h"
#include "collector/udpsender.h"
#include "netflow/messageconsumer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ForwardFigures {
    std::string target; // "host:port"
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    int lastError = 0; // the system's error number of the latest failure
};

class DatagramForwarder : public netflow::MessageConsumer {
public:
    // Opens the targets' sockets; throws std::runtime_error with the message
    // for the user when a target cannot be resolved or opened.
    explicit DatagramForwarder(const std::vector<Endpoint>& targets);
    ~DatagramForwarder() override;

    // Listener thread: the datagram's bytes, whether or not a view reports it.
    void Consume(const netflow::DecodedMessage& message) override;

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
    std::vector<std::unique_ptr<Target>> targets_;
};

// "; forwarded to 192.0.2.1:2055: 10 sent, 2 not sent (Socket Error # 111
// Connection refused)" for each target, for the This computer line; empty
// without targets.
std::string ForwardingText(const std::vector<ForwardFigures>& figures);
