#include "collector/udpreceiver.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

std::string PortOutOfRangeMessage(std::int64_t port) {
    return "Port " + std::to_string(port) + " is out of range: use a port from 0 to 65535.";
}

UdpReceiver::UdpReceiver(std::string address, std::int64_t port, DatagramCallback onDatagram,
                         BatchDoneCallback batchDone, ListenerHealthCounters* health)
    : address_(std::move(address)), port_(port), onDatagram_(std::move(onDatagram)),
      batchDone_(std::move(batchDone)), health_(health ? health : &ownHealth_) {}

UdpReceiver::~UdpReceiver() {
    Deactivate();
}

void UdpReceiver::Activate() {
    if (IsActive())
        return;
    if (port_ < 0 || port_ > 65535)
        throw std::runtime_error(PortOutOfRangeMessage(port_));
    auto socket = std::make_unique<UdpSocket>();
    socket->Bind(address_, static_cast<std::uint16_t>(port_));
    stopRequested_ = false;
    socket_ = std::move(socket);
    try {
        listener_ = std::thread(&UdpReceiver::Listen, this);
    } catch (...) {
        socket_.reset();
        throw;
    }
}

void UdpReceiver::Deactivate() {
    if (!IsActive())
        return;
    stopRequested_ = true;
    socket_->Wake();
    if (listener_.joinable())
        listener_.join();
    lastDropped_ = socket_->DroppedDatagrams();
    socket_.reset();
}

int UdpReceiver::LocalPort() const {
    return socket_ ? socket_->LocalPort() : 0;
}

long long UdpReceiver::DroppedDatagrams() const {
    return socket_ ? socket_->DroppedDatagrams() : lastDropped_;
}

int UdpReceiver::ReceiveBufferBytes() const {
    return socket_ ? socket_->ReceiveBufferBytes() : 0;
}

void UdpReceiver::Listen() {
    ListenerHealthCounters& health = *health_;
    // A failing report must not cost the other datagrams of its batch.
    const UdpSocket::DatagramCallback guarded =
        [this, &health](std::span<const std::uint8_t> datagram, const DatagramSender& sender) {
            try {
                onDatagram_(datagram, sender);
            } catch (...) {
                health.CountReportFailure();
            }
        };
    const auto batchDone = [this, &health] {
        if (!batchDone_)
            return;
        try {
            batchDone_();
        } catch (...) {
            health.CountReportFailure();
        }
    };
    UdpSocket& socket = *socket_;
    int backoffMs = 0;
    while (!stopRequested_) {
        try {
            if (socket.Wait(kWaitTimeoutMs) != UdpSocket::WaitResult::Readable)
                continue;
            // Keep taking full batches while the sender keeps up; a short
            // batch means the queue is empty, so go back to waiting.
            std::size_t taken = 0;
            do {
                taken = socket.ReceiveWaiting(guarded);
                backoffMs = 0;
                if (taken > 0)
                    batchDone();
            } while (taken == UdpSocket::kBatchSize && !stopRequested_);
        } catch (...) {
            // A failed wait or receive loses at most its own batch. One that
            // fails again at once must not spin: pause, longer each time,
            // still ending the pause at Deactivate.
            health.CountReceiveError();
            backoffMs =
                backoffMs == 0 ? kFirstBackoffMs : std::min(2 * backoffMs, kLongestBackoffMs);
            socket.WaitForWake(backoffMs);
        }
    }
}
