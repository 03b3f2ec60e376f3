// Starting and stopping the collector: the receiver, the listener's report of
// each datagram, and the hand-over of its lines to the log. All public calls
// belong to the thread that owns the log.
#pragma once

#include "collector/linedelivery.h"
#include "collector/udpreceiver.h"
#include "exporters/exporteraccounting.h"
#include "findings/findingchecks.h"
#include "findings/findinglog.h"
#include "report/clock.h"
#include "report/datetimetext.h"
#include "report/linesink.h"
#include "report/log.h"
#include "report/reportview.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Turns one datagram into log lines; runs on the listener thread.
using DatagramHandler = std::function<void(std::span<const std::uint8_t> datagram,
                                           std::string_view peer, LineSink& lines)>;

// Makes the date-time form of a listening run; called at each start, so that
// a change of the user's settings or time zone shows from the next start on.
using DateTimeTextFactory = std::function<DateTimeText()>;

// What a listening run reports beyond the view.
struct ListenOptions {
    // The flow view reports NetFlow v9 and IPFIX data records too.
    bool decodeV9Ipfix = false;
};

class CollectorControl {
public:
    // `clock` gives the time column of each line and the arrival time of each
    // datagram; `makeText` the date-time form of the time column and of the
    // flows' start and end, the user's local form by default.
    explicit CollectorControl(Log& log, Clock clock = SystemClockMs,
                              DateTimeTextFactory makeText = DateTimeText::System);
    // The same with one fixed date-time form for every run.
    CollectorControl(Log& log, Clock clock, DateTimeText fixedText);
    ~CollectorControl(); // stops
    CollectorControl(const CollectorControl&) = delete;
    CollectorControl& operator=(const CollectorControl&) = delete;

    // Clears the log, appends the header of `view`, creates the receiver for
    // the dotted IPv4 `address` and `port` and activates it. On failure
    // throws std::runtime_error with the message for the user; the receiver
    // is then kept, inactive, until Stop. `handler` runs for each datagram on
    // the listener thread; when empty, ReportDatagram is called. The v9 and
    // IPFIX templates learnt while listening are forgotten at Stop.
    void Start(const std::string& address, std::int64_t port, ReportView view,
               DatagramHandler handler = {}, ListenOptions options = {});

    // Listener thread only, while a receiver runs: reports one datagram in
    // the view chosen at Start, with the clock's arrival time, into `lines`.
    void ReportDatagram(std::span<const std::uint8_t> datagram, std::string_view peer,
                        LineSink& lines);

    // Frees the receiver, waiting for its listener, and appends every line it
    // produced; the log is otherwise left as it is. Does nothing when stopped.
    void Stop();

    bool HasReceiver() const { return UDPServer != nullptr; }
    bool IsListening() const { return UDPServer && UDPServer->IsActive(); }
    // Kernel receive buffer granted to the listening socket, 0 when none.
    int ReceiveBufferBytes() const;
    // Port the listening socket is bound to, 0 when none.
    int LocalPort() const;

    // Every datagram of the current or last run counted per exporter stream,
    // whatever the view; the figures are kept after Stop until the next Start.
    // Safe from any thread.
    ExporterSnapshot ExportersSnapshot() const;
    // What the exporter checks found in the current or last run, one row per
    // stream and code; kept after Stop until the next Start. Safe from any thread.
    std::vector<Finding> FindingsSnapshot() const;
    // Datagrams the listening socket's kernel buffer dropped since Start (-1
    // when the system does not say), and the buffer size it got; after Stop,
    // the last figures of that run.
    long long DroppedDatagrams() const;
    int GrantedReceiveBufferBytes() const;

private:
    struct Listener;

    Log& log_;
    Clock clock_;
    DateTimeTextFactory makeText_;
    LineDelivery delivery_;
    // State used only by the listener thread while a receiver runs.
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<UdpReceiver> UDPServer;
    ExporterAccounting exporters_;
    FindingLog findings_;
    long long lastDropped_ = 0;
    int lastReceiveBufferBytes_ = 0;
};
