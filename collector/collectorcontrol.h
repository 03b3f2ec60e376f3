// Starting and stopping the collector: the receiver, the listener's report of
// each datagram, and the hand-over of its lines to the log. All public calls
// belong to the thread that owns the log.
#pragma once

#include "collector/linedelivery.h"
#include "collector/udpreceiver.h"
#include "report/clock.h"
#include "report/datetimetext.h"
#include "report/linesink.h"
#include "report/log.h"
#include "report/reportview.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Turns one datagram into log lines; runs on the listener thread.
using DatagramHandler = std::function<void(std::span<const std::uint8_t> datagram,
                                           std::string_view peer, LineSink& lines)>;

// Address to bind for the address list's selection: every local address
// ("0.0.0.0") for entry 0 ("Any") or no selection, else the entry's text.
std::string BindAddressFor(int selectionIndex, std::string_view selectedEntryText);

// The port box's value truncated toward zero; values beyond the 64-bit range
// saturate, and NaN gives -1, so that the range check refuses them.
std::int64_t PortFromBoxValue(double portBoxValue);

class CollectorControl {
public:
    // `clock` and `timeText` make the time column of each line; the default
    // text is the user's local date-time form.
    explicit CollectorControl(Log& log, Clock clock = SystemClockMs,
                              std::optional<DateTimeText> timeText = {});
    ~CollectorControl(); // stops
    CollectorControl(const CollectorControl&) = delete;
    CollectorControl& operator=(const CollectorControl&) = delete;

    // Clears the log, appends the header of `view`, creates the receiver for
    // address and port and activates it. On failure throws std::runtime_error
    // with the message for the user; the receiver is then kept, inactive,
    // until Stop. `handler` reports each datagram; when empty, the datagram
    // report of `view` is used.
    void Start(const std::string& address, double portBoxValue, ReportView view,
               DatagramHandler handler = {});

    // Frees the receiver, waiting for its listener, and appends every line it
    // produced; the log is otherwise left as it is. Does nothing when stopped.
    void Stop();

    bool HasReceiver() const { return UDPServer != nullptr; }
    bool IsListening() const { return UDPServer && UDPServer->IsActive(); }
    // Kernel receive buffer granted to the listening socket, 0 when none.
    int ReceiveBufferBytes() const;
    // Port the listening socket is bound to, 0 when none.
    int LocalPort() const;

private:
    struct Listener;

    Log& log_;
    Clock clock_;
    DateTimeText timeText_;
    LineDelivery delivery_;
    // State used only by the listener thread while a receiver runs.
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<UdpReceiver> UDPServer;
};
