#include "collector/collectorcontrol.h"

#include "collector/bindaddress.h"
#include "collector/reportconsumer.h"
#include "findings/findingchecks.h"
#include "netflow/messagedecoder.h"
#include "netflow/netflow.h"
#include "report/compactbatch.h"
#include "report/datagramreport.h"
#include "report/endpointtext.h"
#include "report/flowtext.h"
#include "report/ipv4text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

struct CollectorControl::Listener {
    Listener(Clock clock, DateTimeText text, ReportView view, ListenOptions options,
             ListenerHealthCounters& health, CaptureKeeper& keeper, ExporterAccounting& exporters,
             FindingLog& findings, OptionsTables& optionsTables, FaultIndex& faults)
        : checks(findings, exporters, &optionsTables),
          lines([this] { return arrivalMs; }, std::make_shared<LineFormat>(std::move(text))),
          report(view, options.decodeV9Ipfix, options.decodeSflow,
                 options.lines ? *options.lines : lines, health),
          clock(std::move(clock)), keeper(keeper), faults(faults),
          datagramLimit(options.datagramLimit) {
        decoder.SetSflow(options.decodeSflow);
    }

    // The one hand-over of every datagram, received or replayed: decoded
    // once, kept, then handed to every consumer in order. `captured` is set
    // for a replayed one, whose capture time is its arrival time.
    void OnDatagram(std::span<const std::uint8_t> datagram, const DatagramSender& sender,
                    const CapturedDatagram* captured = nullptr) {
        if (datagramLimit != 0 && datagrams == datagramLimit)
            return;
        // The one number of the datagram: its lines, its kept copy and every
        // consumer (through the message) name it by this.
        ++datagrams;
        // One clock read and one decode serve every consumer: the arrival
        // time is the capture time of the kept datagram and the time column
        // of each of its lines, which are appended together.
        arrivalMs = captured ? FloorDiv(captured->arrivalNs, 1'000'000) : clock();
        // Streams are keyed on the sender's address bytes, never its text.
        const netflow::IpAddress address =
            captured ? (captured->ends.ipv6 ? netflow::IpAddress::V6(captured->ends.source.data())
                                            : netflow::IpAddress::V4(captured->ends.source.data()))
            : sender.ipv6 ? netflow::IpAddress::V6(sender.addressBytes.data())
                          : netflow::IpAddress::V4(sender.addressBytes.data());
        // Kept before it is decoded: a datagram that starts a chunk of the
        // keeper's saves the templates it is to be decoded with.
        if (keeper.Enabled())
            Keep(datagram, sender, captured);
        const netflow::DecodedMessage& message = decoder.Decode(
            datagram, netflow::ExporterId{sender.address, sender.port, address}, arrivalMs,
            captured ? std::optional(captured->arrivalNs) : std::nullopt, datagrams);
        lines.BeginDatagram(datagrams);
        for (netflow::MessageConsumer* consumer : consumers)
            consumer->Consume(message);
        // Named as the Datagram window names the sender, for its Next and
        // Previous fault.
        if (checks.FoundAny()) {
            AssignEndpointText(faultExporter, sender.address, sender.port);
            faults.Add(faultExporter, datagrams);
        }
    }

    void Keep(std::span<const std::uint8_t> datagram, const DatagramSender& sender,
              const CapturedDatagram* captured) {
        if (captured) {
            CapturedDatagram kept = *captured;
            kept.number = datagrams;
            keeper.Keep(kept, &decoder);
            return;
        }
        CapturedDatagram kept{arrivalMs * 1'000'000, liveEnds, datagram, datagrams};
        // A dual-stack socket's destination is all zeros in either family.
        kept.ends.ipv6 = sender.ipv6;
        kept.ends.sourcePort = sender.port;
        kept.ends.source = sender.addressBytes;
        kept.ends.destinationPort = liveDestinationPort.load(std::memory_order_relaxed);
        keeper.Keep(kept, &decoder);
    }

    static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
        return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
    }

    netflow::MessageDecoder decoder;
    FindingChecks checks; // new for each run, so it starts empty
    // In order: the accounting, the checks, the added ones, the report;
    // only the report's place matters (a failing sink ends only its own
    // work), as every consumer keys on the message's stream number.
    std::vector<netflow::MessageConsumer*> consumers;
    // The lines stay compact up to the log, which makes their text with the
    // date-time form of their LineFormat.
    CompactBatch lines;
    ReportConsumer report; // into `lines` unless given a sink of its own
    Clock clock;
    CaptureKeeper& keeper;
    FaultIndex& faults;
    std::string faultExporter; // reused for each faulty datagram
    // Where received datagrams went: the listening address and port.
    DatagramEnds liveEnds;
    // The port bound, known only once the socket is, while this thread may
    // already be receiving.
    std::atomic<std::uint16_t> liveDestinationPort{0};
    const std::uint64_t datagramLimit;
    std::int64_t arrivalMs = 0; // of the datagram being handled
    // Handled since the start: the number of the one being handled.
    std::uint64_t datagrams = 0;
};

CollectorControl::CollectorControl(Log& log, Clock clock, DateTimeTextFactory makeText)
    : log_(log), clock_(std::move(clock)), makeText_(std::move(makeText)), delivery_(log) {
    // The Templates window's catalog and options tables read every run's messages.
    AddConsumer(templates_);
    AddConsumer(options_);
}

CollectorControl::CollectorControl(Log& log, Clock clock, DateTimeText fixedText)
    : CollectorControl(log, std::move(clock), [fixedText] { return fixedText; }) {}

CollectorControl::~CollectorControl() {
    Stop();
}

void CollectorControl::BeginRun(ReportView view, ListenOptions options) {
    Stop();
    log_.Clear();
    AppendHeader(log_, view);
    exporters_.Reset();
    health_.Reset();
    keeper_.Reset(keepBytes_);
    delivery_.ResumeWaiting();
    delivery_.ResetPeak();
    templates_.Reset();
    options_.Reset();
    findings_.Reset();
    faults_.Clear();
    lastDropped_ = 0;
    lastReceiveBufferBytes_ = 0;
    replayNowMs_ = kNoReplay;
    listener_ = std::make_unique<Listener>(clock_, makeText_(), view, options, health_, keeper_,
                                           exporters_, findings_, options_, faults_);
    Listener& listener = *listener_;
    // The report goes last: a sink that fails ends only its own work.
    listener.consumers = {&exporters_, &listener.checks};
    listener.consumers.insert(listener.consumers.end(), consumers_.begin(), consumers_.end());
    listener.consumers.push_back(&listener.report);
}

void CollectorControl::Start(const std::string& address, std::int64_t port, ReportView view,
                             ListenOptions options) {
    BeginRun(view, options);
    Listener& listener = *listener_;
    UDPServer = std::make_unique<UdpReceiver>(
        address, port,
        [&listener](std::span<const std::uint8_t> datagram, const DatagramSender& sender) {
            listener.OnDatagram(datagram, sender);
        },
        [this] { ListenerBatchDone(); }, &health_);
    // Set before the listener thread starts, which reads them.
    listener.liveEnds.destination = ParseBindAddress(address).bytes;
    if (port > 0 && port <= 65535)
        listener.liveDestinationPort.store(static_cast<std::uint16_t>(port));
    UDPServer->Activate();
    lastReceiveBufferBytes_ = UDPServer->ReceiveBufferBytes();
    listener.liveDestinationPort.store(static_cast<std::uint16_t>(UDPServer->LocalPort()),
                                       std::memory_order_relaxed);
}

void CollectorControl::StartReplay(ReportView view, ListenOptions options) {
    BeginRun(view, options);
}

void CollectorControl::ReplayDatagram(const CapturedDatagram& datagram) {
    char peer[64];
    char* end = datagram.ends.ipv6
                    ? WriteIPv6(peer, datagram.ends.source.data())
                    : WriteIPv4(peer, netflow::LoadRaw32(datagram.ends.source.data()));
    // The text is for what is shown; the stream is keyed on the captured
    // address bytes, and the captured datagram itself is what is kept.
    const DatagramSender sender{.address = std::string_view(peer, std::size_t(end - peer)),
                                .port = datagram.ends.sourcePort};
    listener_->OnDatagram(datagram.payload, sender, &datagram);
    replayNowMs_.store(listener_->arrivalMs, std::memory_order_relaxed);
}

void CollectorControl::ReplayBatchDone() {
    ListenerBatchDone();
}

void CollectorControl::ListenerBatchDone() {
    Listener& listener = *listener_;
    for (netflow::MessageConsumer* consumer : listener.consumers)
        consumer->BatchDone();
    if (listener.lines.Empty())
        return;
    delivery_.Post(listener.lines.Take());
    listener.lines.Give(delivery_.TakeSpare());
}

void CollectorControl::AddConsumer(netflow::MessageConsumer& consumer) {
    consumers_.push_back(&consumer);
}

void CollectorControl::RemoveConsumer(netflow::MessageConsumer& consumer) {
    std::erase(consumers_, &consumer);
}

void CollectorControl::Stop() {
    // A listener waiting for this thread to take its lines would never end.
    delivery_.StopWaiting();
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

HandOverBacklog CollectorControl::Backlog() const {
    return {.peakBytes = delivery_.PeakBacklogBytes(), .boundBytes = delivery_.BoundBytes()};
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

std::vector<Finding> CollectorControl::FindingsSnapshot() const {
    return findings_.Snapshot();
}

long long CollectorControl::DroppedDatagrams() const {
    return UDPServer ? UDPServer->DroppedDatagrams() : lastDropped_;
}

int CollectorControl::GrantedReceiveBufferBytes() const {
    return lastReceiveBufferBytes_;
}
