// Starting and stopping the collector: the receiver, the listener's report of
// each datagram, and the hand-over of its lines to the log. All public calls
// belong to the thread that owns the log.
#pragma once

#include "capture/captureddatagram.h"
#include "capture/capturekeeper.h"
#include "collector/linedelivery.h"
#include "collector/listenerhealth.h"
#include "collector/udpreceiver.h"
#include "exporters/exporteraccounting.h"
#include "exporters/optionstables.h"
#include "exporters/templatecatalog.h"
#include "findings/faultindex.h"
#include "findings/findinglog.h"
#include "netflow/decodedmessage.h"
#include "netflow/messageconsumer.h"
#include "report/clock.h"
#include "report/datagramreport.h"
#include "report/datetimetext.h"
#include "report/linesink.h"
#include "report/log.h"
#include "report/reportview.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Makes the date-time form of a listening run; called at each start, so that
// a change of the user's settings or time zone shows from the next start on.
using DateTimeTextFactory = std::function<DateTimeText()>;

// What a listening run reports beyond the view.
struct ListenOptions {
    // The flow view reports NetFlow v9 and IPFIX data records too.
    bool decodeV9Ipfix = false;
    // sFlow v5 datagrams are decoded: their agents have streams, checks and
    // counters of their own, and the flow view reports their flow samples.
    bool decodeSflow = false;
    // Where the report hands each datagram's lines, on the listener thread;
    // nullptr: the listener's own batches, which go to the log. A sink of
    // the caller's own must outlive the run, and its lines are its own to
    // deliver.
    LineSink* lines = nullptr;
    // Datagrams handled at most, received or replayed; those after them are
    // dropped unseen. 0: no limit.
    std::uint64_t datagramLimit = 0;
};

class CollectorControl {
public:
    // Longest datagram the packet view and the v5 flow view report; a longer
    // one gives no line there and is counted as oversize. v9 and IPFIX ones
    // reach the flow view whole, when it decodes them.
    static constexpr std::size_t kMaxPlainDatagramBytes = DatagramReport::kMaxReportedDatagramBytes;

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
    // `address` (as ParseBindAddress reads it, collector/bindaddress.h) and
    // `port` and activates it. On failure
    // throws std::runtime_error with the message for the user; the receiver
    // is then kept, inactive, until Stop. The listener decodes each datagram
    // once and hands the decoded message to the per-exporter accounting, then
    // to the exporter checks, then to the consumers added with AddConsumer,
    // then to the report (see collector/reportconsumer.h), in that order; a
    // report that fails part way is counted in Health(). The v9 and IPFIX
    // templates learnt while listening are forgotten at Stop.
    void Start(const std::string& address, std::int64_t port, ReportView view,
               ListenOptions options = {});

    // Adds a consumer of every decoded datagram from the next Start on. It is
    // called on the listener thread and must outlive this object or be
    // removed while stopped.
    void AddConsumer(netflow::MessageConsumer& consumer);
    void RemoveConsumer(netflow::MessageConsumer& consumer);

    // Frees the receiver, waiting for its listener, and appends every line it
    // produced; the log is otherwise left as it is. Ends a replay the same
    // way, once the thread that replayed has stopped calling ReplayDatagram.
    // Does nothing when stopped.
    void Stop();

    // Replaying a capture: like Start without a receiver. Clears the log,
    // appends the header and readies the listener's hand-over; the calling
    // thread of ReplayDatagram then acts as the listener thread.
    void StartReplay(ReportView view, ListenOptions options = {});
    // Replay thread: one captured datagram through the very hand-over a
    // received one takes, its capture time as arrival time and as the time
    // column of its lines.
    void ReplayDatagram(const CapturedDatagram& datagram);
    // Replay thread: hands the lines made so far to the log's thread, as the
    // listener does after each batch.
    void ReplayBatchDone();
    // Replay thread: line batches handed over that the log's thread has not
    // started to append; a replay waits while there are many.
    std::size_t PendingLineBatches() { return delivery_.PendingBatches(); }
    bool IsReplaying() const { return listener_ != nullptr && UDPServer == nullptr; }
    // Owner thread: appends every line handed over so far (for an owner
    // thread that runs no event loop).
    void DeliverLines() { delivery_.Flush(); }
    // Owner thread, before it waits for a replay thread to end: a hand-over
    // waiting for the owner thread goes on (until the next start).
    void StopHandOverWaits() { delivery_.StopWaiting(); }

    // Received and replayed datagrams are kept, up to `capBytes` from the
    // next start on (0 keeps none); see capture/capturekeeper.h.
    void SetKeepBytes(std::uint64_t capBytes) { keepBytes_ = capBytes; }
    // The datagrams kept in the current or last run; any thread.
    const CaptureKeeper& Kept() const { return keeper_; }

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
    // The accounting behind it, for a consumer that follows its streams
    // (see exporters/exportertimeline.h).
    ExporterAccounting& Accounting() { return exporters_; }
    // What the exporter checks found in the current or last run, one row per
    // stream and code; kept after Stop until the next Start. Safe from any thread.
    std::vector<Finding> FindingsSnapshot() const;
    // Datagrams the listening socket's kernel buffer dropped since Start (-1
    // when the system does not say), and the buffer size it got; after Stop,
    // the last figures of that run.
    long long DroppedDatagrams() const;
    int GrantedReceiveBufferBytes() const;
    // Failures of the current or last run on the way from the socket to the
    // lines (spillReadFailures is the log's, left 0). Safe from any thread.
    ListenerHealth Health() const { return health_.Read(); }
    // The hand-over's largest backlog in the current or last run. Any thread.
    HandOverBacklog Backlog() const;

    // The datagrams of the current or last run in which the checks found
    // anything, per sender; kept after Stop until the next Start. Any thread.
    const FaultIndex& Faults() const { return faults_; }

    // Every v9 and IPFIX stream's templates of the current or last run, and
    // the latest records of the one a viewer selects; kept after Stop until
    // the next Start. Read from any thread (see exporters/templatecatalog.h).
    TemplateCatalog& Templates() { return templates_; }
    // Every v9 and IPFIX stream's options tables (interfaces, samplers, ...)
    // of the current or last run; kept after Stop until the next Start.
    // Snapshot from any thread (see exporters/optionstables.h).
    OptionsTables& Options() { return options_; }

private:
    struct Listener;

    void BeginRun(ReportView view, ListenOptions options);
    // Listener or replay thread, after each batch: the consumers' BatchDone,
    // then the lines made so far to the log's thread.
    void ListenerBatchDone();

    Log& log_;
    Clock clock_;
    DateTimeTextFactory makeText_;
    LineDelivery delivery_;
    // State used only by the listener thread while a receiver runs.
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<UdpReceiver> UDPServer;
    ExporterAccounting exporters_;
    TemplateCatalog templates_;
    OptionsTables options_;
    FindingLog findings_;
    FaultIndex faults_;
    std::vector<netflow::MessageConsumer*> consumers_; // added with AddConsumer
    ListenerHealthCounters health_;
    long long lastDropped_ = 0;
    int lastReceiveBufferBytes_ = 0;
    std::uint64_t keepBytes_ = 0;
    CaptureKeeper keeper_;
    // Arrival time of the latest replayed datagram: the Exporters figures of
    // a replay are as of then. kNoReplay while none was replayed.
    static constexpr std::int64_t kNoReplay = INT64_MIN;
    std::atomic<std::int64_t> replayNowMs_{kNoReplay};
};
