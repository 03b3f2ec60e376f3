#include "collector/collectorcontrol.h"

#include "report/compactbatch.h"
#include "report/datagramreport.h"

#include <utility>

struct CollectorControl::Listener {
    Listener(Clock clock, DateTimeText text, ReportView view, DatagramHandler handler,
             ListenOptions options, ExporterAccounting& exporters, FindingLog& findings)
        : lines(clock, std::make_shared<LineFormat>(text)), report(text, options.decodeV9Ipfix),
          view(view), clock(std::move(clock)), handler(std::move(handler)), exporters(exporters),
          checks(findings) {}

    void OnDatagram(std::span<const std::uint8_t> datagram, std::string_view peer,
                    std::uint16_t peerPort) {
        // One clock read serves the accounting and the report.
        arrivalMs = clock();
        const CountOutcome counted = exporters.Count(datagram, peer, peerPort, arrivalMs);
        checks.Check(datagram, peer, peerPort, arrivalMs, counted);
        if (handler)
            handler(datagram, peer, lines);
        else
            Report(datagram, peer, lines);
    }

    void Report(std::span<const std::uint8_t> datagram, std::string_view peer, LineSink& sink) {
        report.Report(datagram, peer, view, arrivalMs, sink);
    }

    // The lines stay compact up to the log, which makes their text with the
    // same date-time form as `report`.
    CompactBatch lines;
    DatagramReport report;
    ReportView view;
    Clock clock;
    DatagramHandler handler;
    ExporterAccounting& exporters;
    FindingChecks checks;       // new for each run, so it starts empty
    std::int64_t arrivalMs = 0; // of the datagram being handled
};

CollectorControl::CollectorControl(Log& log, Clock clock, DateTimeTextFactory makeText)
    : log_(log), clock_(std::move(clock)), makeText_(std::move(makeText)), delivery_(log) {}

CollectorControl::CollectorControl(Log& log, Clock clock, DateTimeText fixedText)
    : CollectorControl(log, std::move(clock), [fixedText] { return fixedText; }) {}

CollectorControl::~CollectorControl() {
    Stop();
}

void CollectorControl::Start(const std::string& address, std::int64_t port, ReportView view,
                             DatagramHandler handler, ListenOptions options) {
    Stop();
    log_.Clear();
    AppendHeader(log_, view);
    exporters_.Reset();
    findings_.Reset();
    lastDropped_ = 0;
    lastReceiveBufferBytes_ = 0;
    listener_ = std::make_unique<Listener>(clock_, makeText_(), view, std::move(handler), options,
                                           exporters_, findings_);
    Listener& listener = *listener_;
    UDPServer = std::make_unique<UdpReceiver>(
        address, port,
        [&listener](std::span<const std::uint8_t> datagram, std::string_view peer,
                    std::uint16_t peerPort) { listener.OnDatagram(datagram, peer, peerPort); },
        [this, &listener] {
            if (listener.lines.Empty())
                return;
            delivery_.Post(listener.lines.Take());
            listener.lines.Give(delivery_.TakeSpare());
        });
    UDPServer->Activate();
    lastReceiveBufferBytes_ = UDPServer->ReceiveBufferBytes();
}

void CollectorControl::ReportDatagram(std::span<const std::uint8_t> datagram, std::string_view peer,
                                      LineSink& lines) {
    listener_->Report(datagram, peer, lines);
}

void CollectorControl::Stop() {
    if (!UDPServer)
        return;
    UDPServer->Deactivate(); // waits for the listener thread to end
    lastDropped_ = UDPServer->DroppedDatagrams();
    UDPServer.reset();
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

ExporterSnapshot CollectorControl::ExportersSnapshot() const {
    return exporters_.Snapshot(clock_());
}

std::vector<Finding> CollectorControl::FindingsSnapshot() const {
    return findings_.Snapshot();
}

long long CollectorControl::DroppedDatagrams() const {
    return UDPServer ? UDPServer->DroppedDatagrams() : lastDropped_;
}

int CollectorControl::GrantedReceiveBufferBytes() const {
    return lastReceiveBufferBytes_;
}
