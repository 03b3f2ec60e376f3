#include "collector/collectorcontrol.h"

#include "report/datagramreport.h"
#include "report/linebatch.h"

#include <cmath>
#include <limits>
#include <utility>

std::string BindAddressFor(int selectionIndex, std::string_view selectedEntryText) {
    if (selectionIndex < 1)
        return "0.0.0.0";
    return std::string(selectedEntryText);
}

std::int64_t PortFromBoxValue(double portBoxValue) {
    if (std::isnan(portBoxValue))
        return -1;
    // 2^63 is exactly representable; anything at or past it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (portBoxValue >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    if (portBoxValue <= -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(portBoxValue); // truncates toward zero
}

struct CollectorControl::Listener {
    Listener(Clock clock, DateTimeText text, ReportView view, DatagramHandler handler)
        : lines(clock, text), report(text), view(view), clock(std::move(clock)),
          handler(std::move(handler)) {}

    void OnDatagram(std::span<const std::uint8_t> datagram, std::string_view peer) {
        if (handler)
            handler(datagram, peer, lines);
        else
            report.Report(datagram, peer, view, clock(), lines);
    }

    LineBatch lines;
    DatagramReport report;
    ReportView view;
    Clock clock;
    DatagramHandler handler;
};

CollectorControl::CollectorControl(Log& log, Clock clock, std::optional<DateTimeText> timeText)
    : log_(log), clock_(std::move(clock)),
      timeText_(timeText ? std::move(*timeText) : DateTimeText::System()), delivery_(log) {}

CollectorControl::~CollectorControl() {
    Stop();
}

void CollectorControl::Start(const std::string& address, double portBoxValue, ReportView view,
                             DatagramHandler handler) {
    Stop();
    log_.Clear();
    AppendHeader(log_, view);
    listener_ = std::make_unique<Listener>(clock_, timeText_, view, std::move(handler));
    Listener& listener = *listener_;
    UDPServer = std::make_unique<UdpReceiver>(
        address, PortFromBoxValue(portBoxValue),
        [&listener](std::span<const std::uint8_t> datagram, std::string_view peer) {
            listener.OnDatagram(datagram, peer);
        },
        [this, &listener] {
            if (listener.lines.Empty())
                return;
            delivery_.Post(listener.lines.Take());
            listener.lines.Give(delivery_.TakeSpare());
        });
    UDPServer->Activate();
}

void CollectorControl::Stop() {
    if (!UDPServer)
        return;
    UDPServer.reset(); // waits for the listener thread to end
    // Lines whose hand-over failed on the listener thread are still here.
    if (!listener_->lines.Empty())
        delivery_.Post(listener_->lines.Take());
    delivery_.Flush();
    listener_.reset();
}

int CollectorControl::ReceiveBufferBytes() const {
    return UDPServer ? UDPServer->ReceiveBufferBytes() : 0;
}

int CollectorControl::LocalPort() const {
    return UDPServer ? UDPServer->LocalPort() : 0;
}
