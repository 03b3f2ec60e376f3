// One UDP socket that sends to one target, for forwarding and replaying.
// Its operating system calls live in udpsender_posix.cpp.
#pragma once

#include "collector/endpointtext.h"

#include <cstdint>
#include <span>
#include <string>

class UdpSender {
public:
    // Send buffer asked of the kernel, so that a burst waits there rather
    // than being refused.
    static constexpr int kRequestedSendBufferBytes = 4 * 1024 * 1024;

    // Resolves the target's host (a name, an IPv4 or an IPv6 address) and
    // opens a socket of its family connected to it, so that the system
    // reports an unreachable target on a later send. Throws
    // std::runtime_error with the message for the user.
    explicit UdpSender(const Endpoint& target);
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // Sends one datagram, waiting for room while the send buffer is full.
    // Returns 0, or the system's error number.
    int Send(std::span<const std::uint8_t> datagram);

    struct Sent {
        std::size_t datagrams = 0; // the first ones, in order
        int error = 0;             // why the next one was not; 0 when all were
    };
    // Most datagrams SendNow takes.
    static constexpr std::size_t kMostPerCall = 64;
    // Sends the first datagrams, up to kMostPerCall, in order with one system
    // call (sendmmsg) that never waits for room in the send buffer, and
    // returns how many went and why the next did not (EAGAIN: the buffer is
    // full; ECONNREFUSED: the target refused an earlier one). The system
    // keeps the reason to itself when a call sent some, so the first one it
    // did not take then goes alone, once; `error` is 0 when no reason is known.
    // A refusal of the last datagrams, when they went as one run, is asked
    // for at once and counts that run as not sent.
    Sent SendNow(std::span<const std::span<const std::uint8_t>> datagrams);
    // Sends the datagrams in order with few system calls (sendmmsg), waiting
    // for room while the buffer is full; stops at the first that fails.
    Sent SendAll(std::span<const std::span<const std::uint8_t>> datagrams);

    // The error the system keeps for the socket from an earlier datagram (an
    // unreachable target's refusal), which the next send would have met;
    // taken, so 0 afterwards. 0 when there is none.
    int TakePendingError();

    // Longest datagram that goes in a run of equal ones handed to the system
    // at once (UDP segmentation offload): what fits the path's MTU; 0 when
    // every datagram goes on its own.
    std::size_t LongestSegment() const { return longestSegment_; }

private:
    struct Outgoing;
    // Sends message `index` of `out` alone; 0 or the system's error number.
    int SendAlone(const Outgoing& out, std::size_t index, int flags);
    // Whether the error of a run tells that the system does not segment for
    // this socket, after which every datagram goes on its own.
    bool RefusesRuns(const Outgoing& out, std::size_t index, int error);

    int socket_ = -1;
    std::size_t longestSegment_ = 0;
};

// "Socket Error # 111\nConnection refused" as a failed bind says it, on one line.
std::string SendErrorText(int errorNumber);
