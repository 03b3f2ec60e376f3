#include "collector/collectorcontrol.h"

#include "netflow/netflow.h"
#include "report/compactbatch.h"
#include "report/datagramreport.h"
#include "report/flowtext.h"
#include "report/ipv4text.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <utility>

struct CollectorControl::Listener {
    Listener(Clock clock, DateTimeText text, ReportView view, DatagramHandler handler,
             ListenOptions options, ExporterAccounting& exporters, CaptureKeeper& keeper)
        : lines([this] { return LineTimeMs(); }, std::make_shared<LineFormat>(text)),
          report(text, options.decodeV9Ipfix), view(view), clock(std::move(clock)),
          handler(std::move(handler)), exporters(exporters), keeper(keeper) {}

    // The one hand-over of every datagram, received or replayed: counted per
    // exporter, kept, then reported. `captured` is set for a replayed one.
    void OnDatagram(std::span<const std::uint8_t> datagram, std::string_view peer,
                    std::uint16_t peerPort, const CapturedDatagram* captured = nullptr) {
        // One clock read serves the accounting and the report.
        arrivalMs = captured ? FloorDiv(captured->arrivalNs, 1'000'000) : clock();
        exporters.Count(datagram, peer, peerPort, arrivalMs);
        if (keeper.Enabled())
            Keep(datagram, peer, peerPort, captured);
        if (handler)
            handler(datagram, peer, lines);
        else
            Report(datagram, peer, lines);
    }

    void Report(std::span<const std::uint8_t> datagram, std::string_view peer, LineSink& sink) {
        report.Report(datagram, peer, view, arrivalMs, sink);
    }

    void Keep(std::span<const std::uint8_t> datagram, std::string_view peer, std::uint16_t peerPort,
              const CapturedDatagram* captured) {
        if (captured) {
            keeper.Keep(*captured);
            return;
        }
        CapturedDatagram kept{arrivalMs * 1'000'000, liveEnds, datagram};
        kept.ends.sourcePort = peerPort;
        char text[INET_ADDRSTRLEN] = "";
        peer.copy(text, std::min(peer.size(), sizeof text - 1));
        ::inet_pton(AF_INET, text, kept.ends.source.data());
        keeper.Keep(kept);
    }

    // A replayed datagram's lines take its arrival time as their time column.
    std::int64_t LineTimeMs() const { return replaying ? arrivalMs : clock(); }

    static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
    }

    // The lines stay compact up to the log, which makes their text with the
    // same date-time form as `report`.
    CompactBatch lines;
    DatagramReport report;
    ReportView view;
    Clock clock;
    DatagramHandler handler;
    ExporterAccounting& exporters;
    CaptureKeeper& keeper;
    // Where received datagrams went: the listening address and port.
    DatagramEnds liveEnds;
    bool replaying = false;
    std::int64_t arrivalMs = 0; // of the datagram being handled
};

CollectorControl::CollectorControl(Log& log, Clock clock, DateTimeTextFactory makeText)
    : log_(log), clock_(std::move(clock)), makeText_(std::move(makeText)), delivery_(log) {}

CollectorControl::CollectorControl(Log& log, Clock clock, DateTimeText fixedText)
    : CollectorControl(log, std::move(clock), [fixedText] { return fixedText; }) {}

CollectorControl::~CollectorControl() {
    Stop();
}

void CollectorControl::BeginRun(ReportView view, DatagramHandler handler, ListenOptions options) {
    Stop();
    log_.Clear();
    AppendHeader(log_, view);
    exporters_.Reset();
    keeper_.Reset(keepBytes_);
    lastDropped_ = 0;
    lastReceiveBufferBytes_ = 0;
    replayNowMs_ = kNoReplay;
    listener_ = std::make_unique<Listener>(clock_, makeText_(), view, std::move(handler), options,
                                           exporters_, keeper_);
}

void CollectorControl::Start(const std::string& address, std::int64_t port, ReportView view,
                             DatagramHandler handler, ListenOptions options) {
    BeginRun(view, std::move(handler), options);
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
    ::inet_pton(AF_INET, address.c_str(), listener.liveEnds.destination.data());
    listener.liveEnds.destinationPort = static_cast<std::uint16_t>(UDPServer->LocalPort());
}

void CollectorControl::StartReplay(ReportView view, DatagramHandler handler,
                                   ListenOptions options) {
    BeginRun(view, std::move(handler), options);
    listener_->replaying = true;
}

void CollectorControl::ReplayDatagram(const CapturedDatagram& datagram) {
    char peer[64];
    char* end = datagram.ends.ipv6
                    ? WriteIPv6(peer, datagram.ends.source.data())
                    : WriteIPv4(peer, netflow::LoadRaw32(datagram.ends.source.data()));
    listener_->OnDatagram(datagram.payload, std::string_view(peer, std::size_t(end - peer)),
                          datagram.ends.sourcePort, &datagram);
    replayNowMs_.store(listener_->arrivalMs, std::memory_order_relaxed);
}

void CollectorControl::ReplayBatchDone() {
    Listener& listener = *listener_;
    if (listener.lines.Empty())
        return;
    delivery_.Post(listener.lines.Take());
    listener.lines.Give(delivery_.TakeSpare());
}

void CollectorControl::ReportDatagram(std::span<const std::uint8_t> datagram, std::string_view peer,
                                      LineSink& lines) {
    listener_->Report(datagram, peer, lines);
}

void CollectorControl::Stop() {
    if (UDPServer) {
        UDPServer->Deactivate(); // waits for the listener thread to end
        lastDropped_ = UDPServer->DroppedDatagrams();
        UDPServer.reset();
    }
    if (!listener_)
        return;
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
    const std::int64_t replayNow = replayNowMs_.load(std::memory_order_relaxed);
    return exporters_.Snapshot(replayNow != kNoReplay ? replayNow : clock_());
}

long long CollectorControl::DroppedDatagrams() const {
    return UDPServer ? UDPServer->DroppedDatagrams() : lastDropped_;
}

int CollectorControl::GrantedReceiveBufferBytes() const {
    return lastReceiveBufferBytes_;
}
