#include "collector/collectorcontrol.h"

#include "findings/findingchecks.h"
#include "netflow/messagedecoder.h"
#include "report/compactbatch.h"
#include "report/datagramreport.h"

#include <utility>

struct CollectorControl::Listener : netflow::MessageConsumer {
    Listener(Clock clock, DateTimeText text, ReportView view, DatagramHandler handler,
             ListenOptions options, ListenerHealthCounters& health,
             const ExporterAccounting& exporters, FindingLog& findings)
        : checks(findings, exporters), lines(clock, std::make_shared<LineFormat>(std::move(text))),
          report(options.decodeV9Ipfix), view(view), clock(std::move(clock)),
          handler(std::move(handler)), health(health) {}

    void OnDatagram(std::span<const std::uint8_t> datagram, std::string_view peer,
                    std::uint16_t peerPort) {
        // One clock read and one decode serve every consumer.
        const netflow::DecodedMessage& message =
            decoder.Decode(datagram, netflow::ExporterId{peer, peerPort}, clock());
        for (netflow::MessageConsumer* consumer : consumers)
            consumer->Consume(message);
    }

    // The report's place among the consumers.
    void Consume(const netflow::DecodedMessage& message) override {
        // Only the flow view's v9 and IPFIX decoding takes datagrams of any
        // length; a longer one gives no line and is counted.
        if (message.datagram.size() > kMaxPlainDatagramBytes &&
            !report.TakesAnyLength(message, view)) {
            health.CountOversize();
            return;
        }
        if (handler)
            handler(message, lines);
        else if (!report.Report(message, view, lines))
            health.CountReportFailure();
    }

    netflow::MessageDecoder decoder;
    FindingChecks checks; // new for each run, so it starts empty
    // In order: the accounting, the checks, the added ones, this listener's report.
    std::vector<netflow::MessageConsumer*> consumers;
    // The lines stay compact up to the log, which makes their text with the
    // date-time form of their LineFormat.
    CompactBatch lines;
    DatagramReport report;
    ReportView view;
    Clock clock;
    DatagramHandler handler;
    ListenerHealthCounters& health;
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
    health_.Reset();
    findings_.Reset();
    lastDropped_ = 0;
    lastReceiveBufferBytes_ = 0;
    listener_ = std::make_unique<Listener>(clock_, makeText_(), view, std::move(handler), options,
                                           health_, exporters_, findings_);
    Listener& listener = *listener_;
    // The report goes last: a sink that fails ends only its own work.
    listener.consumers = {&exporters_, &listener.checks};
    listener.consumers.insert(listener.consumers.end(), consumers_.begin(), consumers_.end());
    listener.consumers.push_back(&listener);
    UDPServer = std::make_unique<UdpReceiver>(
        address, port,
        [&listener](std::span<const std::uint8_t> datagram, std::string_view peer,
                    std::uint16_t peerPort) { listener.OnDatagram(datagram, peer, peerPort); },
        [this, &listener] {
            if (listener.lines.Empty())
                return;
            delivery_.Post(listener.lines.Take());
            listener.lines.Give(delivery_.TakeSpare());
        },
        &health_);
    UDPServer->Activate();
    lastReceiveBufferBytes_ = UDPServer->ReceiveBufferBytes();
}

void CollectorControl::ReportDatagram(const netflow::DecodedMessage& message, LineSink& lines) {
    if (!listener_->report.Report(message, listener_->view, lines))
        health_.CountReportFailure();
}

void CollectorControl::AddConsumer(netflow::MessageConsumer& consumer) {
    consumers_.push_back(&consumer);
}

void CollectorControl::RemoveConsumer(netflow::MessageConsumer& consumer) {
    std::erase(consumers_, &consumer);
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
