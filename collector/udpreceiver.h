// The UDP receiver: one socket bound to one address and port, and one
// listener thread that hands every datagram to a callback.
#pragma once

#include "collector/listenerhealth.h"
#include "collector/udpsocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class UdpReceiver {
public:
    using DatagramCallback = UdpSocket::DatagramCallback;
    using BatchDoneCallback = std::function<void()>;

    // Longest wait of the listener before it looks at its stop flag again.
    static constexpr int kWaitTimeoutMs = 1000;
    // A receive that keeps failing is retried after a pause that doubles
    // from the first to the longest, and is back to none after a success.
    static constexpr int kFirstBackoffMs = 1;
    static constexpr int kLongestBackoffMs = 100;

    // Nothing is opened yet. onDatagram runs on the listener thread for each
    // datagram; batchDone runs there after each batch of datagrams. An
    // exception from either counts as a report failure in `health`, a failed
    // wait or receive as a receive error; `health` must outlive the receiver
    // (nullptr: the receiver keeps its own, see Health).
    UdpReceiver(std::string address, std::int64_t port, DatagramCallback onDatagram,
                BatchDoneCallback batchDone = {}, ListenerHealthCounters* health = nullptr);
    ~UdpReceiver(); // deactivates
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    // Opens and binds the socket, then starts the listener thread. Throws
    // std::runtime_error with the message meant for the user; the receiver
    // then stays inactive. Does nothing when already active.
    void Activate();

    // Tells the listener to stop, waits for its thread to end, closes the
    // socket. Once it returns no callback runs any more.
    void Deactivate();

    bool IsActive() const { return socket_ != nullptr; }
    const std::string& Address() const { return address_; }
    std::int64_t Port() const { return port_; }
    // Port actually bound (differs from Port() when that is 0); 0 when inactive.
    int LocalPort() const;
    // Kernel receive buffer granted; 0 when inactive.
    int ReceiveBufferBytes() const;
    // See UdpSocket::DroppedDatagrams; when inactive, the last run's total.
    long long DroppedDatagrams() const;
    // The failures counted so far. Safe from any thread.
    const ListenerHealthCounters& Health() const { return *health_; }

private:
    void Listen();

    std::string address_;
    std::int64_t port_;
    DatagramCallback onDatagram_;
    BatchDoneCallback batchDone_;
    ListenerHealthCounters ownHealth_;
    ListenerHealthCounters* health_;
    std::unique_ptr<UdpSocket> socket_;
    std::atomic<bool> stopRequested_{false};
    std::thread listener_;
    long long lastDropped_ = 0;
};

// "Port <port> is out of range: use a port from 0 to 65535."
std::string PortOutOfRangeMessage(std::int64_t port);
