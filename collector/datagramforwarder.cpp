#include "collector/datagramforwarder.h"

#include "collector/udpsocket.h"

DatagramForwarder::DatagramForwarder(const std::vector<Endpoint>& targets) {
    for (const Endpoint& endpoint : targets)
        targets_.push_back(std::make_unique<Target>(endpoint));
    if (targets_.empty())
        return;
    // Room for a full batch of the longest datagrams, so that the listener
    // thread never allocates; pages untouched are never used.
    waitingBytes_.reserve(UdpSender::kMostPerCall * UdpSocket::kMaxDatagramBytes);
    waitingEnds_.reserve(UdpSender::kMostPerCall);
    waiting_.reserve(UdpSender::kMostPerCall);
}

DatagramForwarder::~DatagramForwarder() = default;

void DatagramForwarder::Consume(const netflow::DecodedMessage& message) {
    if (targets_.empty())
        return;
    // The bytes are the listener's only during the call.
    waitingBytes_.insert(waitingBytes_.end(), message.datagram.begin(), message.datagram.end());
    waitingEnds_.push_back(waitingBytes_.size());
    if (waitingEnds_.size() == UdpSender::kMostPerCall)
        SendWaiting();
}

void DatagramForwarder::BatchDone() {
    if (!waitingEnds_.empty())
        SendWaiting();
}

void DatagramForwarder::SendWaiting() {
    waiting_.clear();
    std::size_t begin = 0;
    for (const std::size_t end : waitingEnds_) {
        waiting_.emplace_back(waitingBytes_.data() + begin, end - begin);
        begin = end;
    }
    // One call a target (and a lone send to learn why, when it took only
    // some): what the system does not take at once is counted as not sent,
    // as trying again would only hold the listener longer.
    for (const std::unique_ptr<Target>& target : targets_) {
        const UdpSender::Sent sent = target->sender.SendNow(waiting_);
        target->sent.fetch_add(sent.datagrams, std::memory_order_relaxed);
        if (sent.datagrams == waiting_.size())
            continue;
        target->failed.fetch_add(waiting_.size() - sent.datagrams, std::memory_order_relaxed);
        if (sent.error != 0)
            target->lastError.store(sent.error, std::memory_order_relaxed);
    }
    waitingBytes_.clear();
    waitingEnds_.clear();
}

std::vector<ForwardFigures> DatagramForwarder::Figures() const {
    std::vector<ForwardFigures> figures;
    for (const std::unique_ptr<Target>& target : targets_)
        figures.push_back({target->text, target->sent.load(std::memory_order_relaxed),
                           target->failed.load(std::memory_order_relaxed),
                           target->lastError.load(std::memory_order_relaxed)});
    return figures;
}

std::string ForwardingText(const std::vector<ForwardFigures>& figures) {
    std::string text;
    for (const ForwardFigures& f : figures) {
        text += "; forwarded to " + f.target + ": " + std::to_string(f.sent) + " sent, " +
                std::to_string(f.failed) + " not sent";
        // A call that sent some keeps the reason of the rest to itself.
        if (f.failed > 0 && f.lastError != 0)
            text += " (" + SendErrorText(f.lastError) + ")";
    }
    return text;
}
