#include "collector/datagramforwarder.h"

DatagramForwarder::DatagramForwarder(const std::vector<Endpoint>& targets) {
    for (const Endpoint& endpoint : targets)
        targets_.push_back(std::make_unique<Target>(endpoint));
}

DatagramForwarder::~DatagramForwarder() = default;

void DatagramForwarder::Consume(const netflow::DecodedMessage& message) {
    for (const std::unique_ptr<Target>& target : targets_) {
        if (const int error = target->sender.SendNow(message.datagram); error == 0) {
            target->sent.fetch_add(1, std::memory_order_relaxed);
        } else {
            target->failed.fetch_add(1, std::memory_order_relaxed);
            target->lastError.store(error, std::memory_order_relaxed);
        }
    }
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
        if (f.failed > 0)
            text += " (" + SendErrorText(f.lastError) + ")";
    }
    return text;
}
