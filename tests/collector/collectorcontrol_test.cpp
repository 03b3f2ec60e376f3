/*
 * Drives a CollectorControl that listens on loopback through real UDP sockets. Datagrams sent by
 * LoopbackSender are decoded on the listener thread, counted per exporter and handed to added
 * consumers. They are then turned into packet-view or flow-view lines, which reach a MemoryLog or
 * a sink given at start. The fixture pins the clock and a UTC date-time form, so lines compare as
 * plain text. Each Start clears the log down to its view's header and resets the figures, while
 * Stop leaves both in place; consumers are added before Start and removed after Stop.
 */
#include "collector/bindaddress.h"
#include "collector/collectorcontrol.h"
#include "report/memorylog.h"
#include "support/datagrambuilder.h"
#include "support/loopback.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kNowMs = 1700000000000; // 2023-11-14 22:13:20 UTC
constexpr const char* kNowText = "2023-11-14 22:13:20";
const std::string kPacketHeader{HeaderLine(ReportView::Packet)};
const std::string kFlowHeader{HeaderLine(ReportView::Flow)};
const std::string kInUse = "Could not bind socket. Address and port are already in use.";

// A fixed clock and a fixed date-time form in UTC, whatever the machine's.
struct CollectorControlOnLoopback : testing::Test {
    MemoryLog log;
    // The clock always returns kNowMs, so every arrival and every time column is that one moment.
    CollectorControl control{log, [] { return kNowMs; },
                             DateTimeText(DateTimeSettings{}, QTimeZone::utc())};

    // Starts on 127.0.0.1 on a port of the system's choosing.
    void StartOnLoopback(ReportView view, ListenOptions options = {}) {
        // Port 0 lets the system choose a free port, read back through LocalPort().
        control.Start("127.0.0.1", 0, view, options);
        ASSERT_TRUE(control.IsListening());
        ASSERT_NE(control.LocalPort(), 0);
    }
    // Returns the runtime_error text that Start throws, or "(started)" when it throws nothing, so
    // an unexpected success fails the comparison visibly.
    std::string StartError(const std::string& address, std::int64_t port) {
        try {
            control.Start(address, port, ReportView::Packet);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(started)";
    }
    // qWaitFor keeps processing events while it polls, which lets lines posted to the event loop
    // reach the log; it gives false after 10 s.
    bool WaitForLines(std::size_t count) {
        return QTest::qWaitFor([&] { return log.Lines().size() >= count; }, 10000);
    }
};

// Each int becomes one byte, so the values given are meant to lie in 0 to 255.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    return {values.begin(), values.end()};
}

// Version 5, one record: uptime 1,000,000, first 400,000, last 900,000,
// 192.168.1.10:1025 -> 10.0.0.1:80, 0xFFFFFFFF octets.
std::vector<std::uint8_t> OneFlowDatagram() {
    // In the flow view the start lies uptime - first = 600,000 ms (10 min) before arrival, and the
    // end lies uptime - last = 100,000 ms before it. The octet count prints as 4294967295, which
    // later tests use to spot this datagram's line.
    return V5Datagram(1000000,
                      {{{192, 168, 1, 10}, 1025, {10, 0, 0, 1}, 80, 0xFFFFFFFF, 400000, 900000}});
}

// The packet view reads version and count from the first four bytes and the peer from the sender.
// {0, 9, 0, 3} gives 9,3, and an empty datagram still gives a line of 0,0.
TEST_F(CollectorControlOnLoopback, PacketViewLogsOneLinePerDatagramInOrder) {
    StartOnLoopback(ReportView::Packet);
    // A bound socket reports a receive buffer above 0.
    EXPECT_GT(control.ReceiveBufferBytes(), 0);
    LoopbackSender sender(control.LocalPort());
    ASSERT_TRUE(sender.Send(Bytes({0, 9, 0, 3})));
    ASSERT_TRUE(sender.Send(Bytes({})));
    ASSERT_TRUE(sender.Send(Bytes({0, 5, 0, 30, 1, 2})));

    ASSERT_TRUE(WaitForLines(4));
    const std::string at = std::string(kNowText) + ",";
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{kPacketHeader, at + "9,3,127.0.0.1",
                                                     at + "0,0,127.0.0.1", at + "5,30,127.0.0.1"}));
}

// Only version 5 yields flow lines here. The first datagram adds none, so two lines (header plus
// one flow) mean both were handled.
TEST_F(CollectorControlOnLoopback, FlowViewPlacesFlowsRelativeToArrival) {
    StartOnLoopback(ReportView::Flow);
    LoopbackSender sender(control.LocalPort());
    ASSERT_TRUE(sender.Send(Bytes({0, 9, 0, 1}))); // not version 5: no line
    ASSERT_TRUE(sender.Send(OneFlowDatagram()));

    ASSERT_TRUE(WaitForLines(2));
    control.Stop();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               kFlowHeader, std::string(kNowText) +
                                                ",2023-11-14 22:03:20,2023-11-14 22:11:40,"
                                                "192.168.1.10:1025,10.0.0.1:80,4294967295"}));
}

// Notes each message it is given, on the listener thread.
struct NotingConsumer : netflow::MessageConsumer {
    void Consume(const netflow::DecodedMessage& message) override {
        std::lock_guard lock(mutex);
        seen.push_back(&message);
        // counted runs inside Consume, recording what the accounting already holds at the moment
        // the message is delivered.
        exportersCounted.push_back(counted ? counted() : 0);
    }
    std::mutex mutex;
    std::vector<const netflow::DecodedMessage*> seen;
    std::vector<std::uint64_t> exportersCounted;
    std::function<std::uint64_t()> counted;
};

TEST_F(CollectorControlOnLoopback, AddedConsumersReadTheOneDecodedMessageAfterTheAccounting) {
    NotingConsumer consumer, later;
    // Reads the first exporter's datagram count. Seeing 1 then 2 shows each datagram is counted
    // before any consumer sees it.
    consumer.counted = [this] {
        const ExporterSnapshot s = control.ExportersSnapshot();
        return s.streams.empty() ? 0 : s.streams[0].datagrams;
    };
    // Consumers are added before Start and removed only after Stop, the order every test here
    // keeps.
    control.AddConsumer(consumer);
    control.AddConsumer(later);
    StartOnLoopback(ReportView::Flow);
    LoopbackSender sender(control.LocalPort());
    ASSERT_TRUE(sender.Send(OneFlowDatagram()));
    ASSERT_TRUE(sender.Send(OneFlowDatagram()));
    // Three lines: the flow header and one flow line per datagram.
    ASSERT_TRUE(WaitForLines(3));
    control.Stop();
    control.RemoveConsumer(consumer);
    control.RemoveConsumer(later);
    // Each datagram decoded once: both consumers read the same message, after
    // the accounting counted it.
    EXPECT_EQ(consumer.seen.size(), 2u);
    EXPECT_EQ(consumer.seen, later.seen);
    EXPECT_EQ(consumer.exportersCounted, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(CollectorControlOnLoopback, TimeColumnIsTheArrivalOfTheLinesDatagram) {
    // Each read of the clock moves it on by one second: the lines of one
    // datagram share its arrival, and the next datagram's lines come later.
    MemoryLog stepLog;
    // fetch_add returns the old value, so the first read gives kNowMs and each later read comes
    // 1000 ms later. The shared_ptr keeps the counter alive as long as the clock function is held.
    auto ticks = std::make_shared<std::atomic<std::int64_t>>(kNowMs);
    CollectorControl stepping(
        stepLog, [ticks] { return ticks->fetch_add(1000); },
        DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
    stepping.Start("127.0.0.1", 0, ReportView::Flow);
    LoopbackSender sender(stepping.LocalPort());
    const V5Flow flow{{192, 168, 1, 10}, 1025, {10, 0, 0, 1}, 80, 1, 400000, 900000};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(sender.Send(V5Datagram(1000000, {flow, flow, flow})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stepLog.Lines().size() == 7; }, 10000));
    stepping.Stop();
    // The time column is the text before the first comma. All times print in the same zero-padded
    // form, so comparing them as text orders them in time.
    const auto timeColumn = [&](std::size_t line) {
        const std::string& text = stepLog.Lines()[line];
        return text.substr(0, text.find(','));
    };
    for (std::size_t line : {2, 3})
        EXPECT_EQ(timeColumn(line), timeColumn(1));
    for (std::size_t line : {5, 6})
        EXPECT_EQ(timeColumn(line), timeColumn(4));
    EXPECT_LT(timeColumn(1), timeColumn(4));
}

TEST(CollectorControl, EachStartTakesTheDateTimeFormAnew) {
    // The time zone changes between two runs: the next run shows it in the
    // time column and in the flows' start and end alike.
    MemoryLog log;
    QTimeZone zone = QTimeZone::utc();
    // The date-time form is passed as a function that Start calls. It captures `zone` by
    // reference, so changing `zone` before a Start changes that run's text.
    CollectorControl control(
        log, [] { return kNowMs; }, [&zone] { return DateTimeText(DateTimeSettings{}, zone); });
    std::vector<std::string> lastLines;
    for (const char* zoneName : {"UTC", "Europe/Berlin"}) {
        zone = QTimeZone(zoneName);
        // Start clears the log, so each run leaves exactly the header and one flow line. Only the
        // second run's lines are checked, one hour ahead of UTC in every column.
        control.Start("127.0.0.1", 0, ReportView::Flow);
        LoopbackSender sender(control.LocalPort());
        ASSERT_TRUE(sender.Send(OneFlowDatagram()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines().size() == 2; }, 10000));
        control.Stop();
        lastLines = log.Lines();
    }
    EXPECT_EQ(lastLines[1], "2023-11-14 23:13:20,2023-11-14 23:03:20,2023-11-14 23:11:40,"
                            "192.168.1.10:1025,10.0.0.1:80,4294967295");
}

// A sink of the caller's own: keeps the text of each line, and fails at the
// line numbered `failAt` (from 0; -1 never).
class RecordingSink : public TextLineSink {
public:
    // A failAt_ of -1 never matches, since calls_ counts up from 0.
    explicit RecordingSink(int failAt = -1)
        : TextLineSink(DateTimeText(DateTimeSettings{}, QTimeZone::utc())), failAt_(failAt) {}
    void AddLogLine(std::string_view text) override {
        {
            std::lock_guard lock(mutex_);
            // calls_ counts every call, the failing one included. With failAt 0 the first line
            // throws and is not stored, while the second is.
            if (calls_++ == failAt_)
                throw std::runtime_error("no room");
            lines_.emplace_back(text);
        }
        // The notification comes after the lock is released, so a woken WaitFor can take the mutex
        // at once.
        changed_.notify_all();
    }
    // The lines once there are `count`, or what there is after 10 s.
    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups. On timeout the lines so far are
        // returned, and the caller's size check fails.
        changed_.wait_for(lock, 10s, [&] { return lines_.size() >= count; });
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int failAt_;
    int calls_ = 0;
    std::vector<std::string> lines_;
};

TEST_F(CollectorControlOnLoopback, AGivenSinkTakesTheReportInTheViewChosenAtStart) {
    RecordingSink sink;
    // The sink gets the flow lines without their time column and without a header, while the log
    // keeps only the header that Start wrote.
    StartOnLoopback(ReportView::Flow, {.lines = &sink});
    LoopbackSender sender(control.LocalPort());
    ASSERT_TRUE(sender.Send(OneFlowDatagram()));
    const std::vector<std::string> lines = sink.WaitFor(1);
    control.Stop();
    EXPECT_EQ(lines, std::vector<std::string>{"2023-11-14 22:03:20,2023-11-14 22:11:40,"
                                              "192.168.1.10:1025,10.0.0.1:80,4294967295"});
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kFlowHeader}) << "the sink's lines are its own";
}

TEST_F(CollectorControlOnLoopback, V9TemplatesLastOneListeningRunWhenDecodingIsAskedFor) {
    // Field types 8 and 12 are the IPv4 source and destination addresses, 7 and 11 their ports,
    // and 1 the octet count. The record reads port 1 to port 2 with 3 octets; with no time fields,
    // start and end stay empty.
    const std::vector<Field> fields = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {1, 4}};
    const WireBytes flow =
        Record({Address("10.0.0.1"), Address("10.0.0.2"), Be(1, 2), Be(2, 2), Be(3, 4)});
    // Each Run restarts the control, which clears the log to its header, and returns the log after
    // Stop.
    const auto Run = [&](ListenOptions options, std::vector<WireBytes> datagrams) {
        control.Start("127.0.0.1", 0, ReportView::Flow, options);
        LoopbackSender sender(control.LocalPort());
        for (const WireBytes& d : datagrams)
            EXPECT_TRUE(sender.Send(d));
        // A v5 datagram last: once its line is there, every datagram was reported.
        EXPECT_TRUE(sender.Send(OneFlowDatagram()));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return log.Lines().back().ends_with(",4294967295"); }, 10000));
        control.Stop();
        return log.Lines();
    };
    const WireBytes tmpl = ExportBuilder::V9(0, 0, 1).Template(256, fields).Build();
    const WireBytes data = ExportBuilder::V9(0, 0, 1).Data(256, {flow}).Build();

    const std::vector<std::string> lines = Run({.decodeV9Ipfix = true}, {tmpl, data});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string(kNowText) + ",,,10.0.0.1:1,10.0.0.2:2,3");
    // A data set whose template came in an earlier run gives no line, so templates do not survive
    // Stop and a new Start.
    EXPECT_EQ(Run({.decodeV9Ipfix = true}, {data}).size(), 2u) << "the template was forgotten";
    EXPECT_EQ(Run({}, {tmpl, data}).size(), 2u) << "v9 is not decoded unless asked for";
}

TEST_F(CollectorControlOnLoopback, AReportThatFailsIsCountedAndTheNextDatagramGoesOn) {
    for (const ReportView view : {ReportView::Packet, ReportView::Flow}) {
        SCOPED_TRACE(HeaderLine(view));
        // Throws on the first line it is given, yet the second datagram's line must still arrive.
        RecordingSink failingFirst(0);
        StartOnLoopback(view, {.lines = &failingFirst});
        LoopbackSender sender(control.LocalPort());
        ASSERT_TRUE(sender.Send(OneFlowDatagram()));
        ASSERT_TRUE(sender.Send(OneFlowDatagram()));
        const std::vector<std::string> lines = failingFirst.WaitFor(1);
        control.Stop();
        // Exactly one line: the failed one is not kept, and nothing replaces it.
        EXPECT_EQ(lines.size(), 1u);
        // Each Start resets the health figures, so the failure count is 1 in both views.
        EXPECT_EQ(control.Health(), (ListenerHealth{.reportFailures = 1}));
    }
}

TEST_F(CollectorControlOnLoopback,
       DatagramsOver8KiBGiveLinesOnlyWhenDecodedWholeElseCountAsOversize) {
    // A template of source, destination and octet count with no ports, so the lines show port 0.
    const std::vector<Field> fields = {{8, 4}, {12, 4}, {1, 4}};
    const WireBytes flow = Record({Address("10.0.0.1"), Address("10.0.0.2"), Be(7, 4)});
    constexpr std::size_t kRecords = 4'990; // about 60,000 bytes
    const WireBytes ipfix = ExportBuilder::Ipfix(0, 1)
                                .Template(256, fields)
                                .Data(256, std::vector<WireBytes>(kRecords, flow))
                                .Build();
    ASSERT_GT(ipfix.size(), 59'000u);
    std::vector<std::uint8_t> v5 = OneFlowDatagram();
    // Over the 8 KiB mark though its one record is whole; the padding adds no record.
    v5.resize(9'000); // one record, then padding
    // `lastLineEnd`: the end of the short v5 datagram's line in `view`.
    const auto Run = [&](ReportView view, ListenOptions options, std::string_view lastLineEnd) {
        control.Start("127.0.0.1", 0, view, options);
        LoopbackSender sender(control.LocalPort());
        EXPECT_TRUE(sender.Send(v5));
        EXPECT_TRUE(sender.Send(ipfix));
        // A short v5 datagram last: once its line is there, all were handled.
        EXPECT_TRUE(sender.Send(OneFlowDatagram()));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return log.Lines().back().ends_with(lastLineEnd); }, 10000));
        control.Stop();
        // The accounting counts every datagram of the run, the oversized ones included.
        std::uint64_t counted = 0;
        for (const StreamFigures& stream : control.ExportersSnapshot().streams)
            counted += stream.datagrams;
        EXPECT_EQ(counted, 3u) << "the accounting counts every datagram";
    };

    // With decoding on, the IPFIX datagram is decoded whole into kRecords lines, while the padded
    // v5 datagram gives no line and counts as oversize.
    Run(ReportView::Flow, {.decodeV9Ipfix = true}, ",4294967295");
    EXPECT_EQ(log.Lines().size(), 1 + kRecords + 1) << "the IPFIX records, then the short v5";
    EXPECT_TRUE(log.Lines()[1].ends_with(",10.0.0.1:0,10.0.0.2:0,7")) << log.Lines()[1];
    EXPECT_EQ(control.Health(), (ListenerHealth{.oversizeDatagrams = 1}));

    // With decoding off, both large datagrams are oversize, leaving only the header and the short
    // v5 line.
    Run(ReportView::Flow, {}, ",4294967295");
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(control.Health(), (ListenerHealth{.oversizeDatagrams = 2}));

    // In the packet view both large datagrams are oversize too; only the short v5 line, version 5
    // and count 1, follows the header.
    Run(ReportView::Packet, {.decodeV9Ipfix = true}, ",5,1,127.0.0.1");
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(control.Health(), (ListenerHealth{.oversizeDatagrams = 2}));
}

TEST_F(CollectorControlOnLoopback, PortInUseFailsTheSameWayTwiceLeavingOnlyTheHeader) {
    MemoryLog otherLog;
    // A second control on its own log holds the port, so this one's bind fails.
    CollectorControl holder(otherLog);
    holder.Start("127.0.0.1", 0, ReportView::Packet);
    const int port = holder.LocalPort();

    for (int attempt = 0; attempt < 2; ++attempt) {
        // The stale line shows that Start clears the log and writes the header before the bind
        // fails.
        log.AppendLines("old line\n");
        EXPECT_EQ(StartError("127.0.0.1", port), kInUse);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{kPacketHeader});
        EXPECT_TRUE(control.HasReceiver()); // the failed start keeps its receiver
        EXPECT_FALSE(control.IsListening());
        // A control that is not listening reports a receive buffer of 0.
        EXPECT_EQ(control.ReceiveBufferBytes(), 0);
        // Stop releases the receiver kept by the failed start, so the second attempt starts from a
        // stopped control and must fail the same way.
        control.Stop();
        EXPECT_FALSE(control.HasReceiver());
        EXPECT_EQ(log.Lines(), std::vector<std::string>{kPacketHeader});
    }
}

TEST_F(CollectorControlOnLoopback, AddressThatIsNotLocalGivesTheSystemError) {
    // The message is the system's error number and its strerror text, joined by a newline.
    EXPECT_EQ(StartError("192.0.2.1", 0), "Socket Error # " + std::to_string(EADDRNOTAVAIL) + "\n" +
                                              std::strerror(EADDRNOTAVAIL));
    EXPECT_TRUE(control.HasReceiver());
    EXPECT_FALSE(control.IsListening());
}

// Each port is refused before any bind, yet the header is still written. The largest int64 is
// printed in full, not cut to a smaller type.
TEST_F(CollectorControlOnLoopback, PortsOutOfRangeAreRefused) {
    const struct {
        std::int64_t port;
        std::string message;
    } cases[] = {
        {70000, "Port 70000 is out of range: use a port from 0 to 65535."},
        {65536, "Port 65536 is out of range: use a port from 0 to 65535."},
        {-1, "Port -1 is out of range: use a port from 0 to 65535."},
        {std::numeric_limits<std::int64_t>::max(),
         "Port 9223372036854775807 is out of range: use a port from 0 to 65535."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StartError("127.0.0.1", c.port), c.message) << c.port;
        EXPECT_EQ(log.Lines(), std::vector<std::string>{kPacketHeader});
        // Each case ends with Stop, so the next starts from a stopped control.
        control.Stop();
    }
}

TEST_F(CollectorControlOnLoopback, StopKeepsTheLogAndRestartBeginsAFreshOne) {
    StartOnLoopback(ReportView::Packet);
    LoopbackSender sender(control.LocalPort());
    ASSERT_TRUE(sender.Send(Bytes({0, 5, 0, 1})));
    ASSERT_TRUE(WaitForLines(2));
    control.Stop();
    EXPECT_FALSE(control.HasReceiver());
    EXPECT_EQ(log.Lines().size(), 2u);

    StartOnLoopback(ReportView::Flow);
    // The new start drops the packet header and line and begins with the flow header.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{kFlowHeader});
}

// Aborts the test program when a call it guards does not return in time, so
// that a deadlock fails the run instead of hanging it.
class Watchdog {
public:
    // The thread waits for finished_ with a predicate, so a spurious wake-up cannot end the wait
    // early. On timeout it aborts the whole program.
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
                  std::fprintf(stderr, "watchdog: call did not return in time\n");
                  std::abort();
              }
          }) {}
    // finished_ is set under the mutex before notifying, so the waiting thread cannot miss it.
    // join makes the destructor return only after that thread is done.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_one();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    // Declared last so the mutex, condition variable and finished_ exist before the thread starts
    // using them, and are destroyed only after the destructor has joined it.
    std::thread thread_;
};

// The datagrams a handler took, for the test thread to wait on without
// running the event loop.
class HandledCount {
public:
    // The count changes under the mutex, and waiters are woken after it is released.
    void Add() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    int Read() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // True once `count` were taken, false after `limit` without.
    bool WaitFor(int count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Counts the datagrams the listener took, each of which the packet view
// reports in one line.
struct CountingConsumer : netflow::MessageConsumer {
    // Holds a reference, so the HandledCount must outlive the consumer.
    explicit CountingConsumer(HandledCount& handled) : handled(handled) {}
    // Runs on the listener thread, so the test can wait for datagrams without processing any
    // events.
    void Consume(const netflow::DecodedMessage&) override { handled.Add(); }
    HandledCount& handled;
};

// Runs whatever was posted to the event loop, so that a line still on its
// way would be appended now.
void RunPostedEvents() {
    // sendPostedEvents delivers the queued events, then processEvents handles whatever they
    // produced.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The datagrams are waited for through the consumer, not the log, so lines may still be pending
// when Stop is called. Stop must append all of them, 10 lines plus the header.
TEST_F(CollectorControlOnLoopback, StopAppendsEveryLineAtOnceAndNothingArrivesLater) {
    HandledCount handled;
    CountingConsumer counting(handled);
    control.AddConsumer(counting);
    StartOnLoopback(ReportView::Packet);
    LoopbackSender sender(control.LocalPort());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(sender.Send("d"));
    ASSERT_TRUE(handled.WaitFor(10, 10s));

    control.Stop();
    control.RemoveConsumer(counting);
    EXPECT_EQ(log.Lines().size(), 11u);
    // Nothing was left queued: running posted events adds no line.
    RunPostedEvents();
    EXPECT_EQ(log.Lines().size(), 11u);
}

TEST_F(CollectorControlOnLoopback, StopDuringAFloodReturnsAndKeepsEveryHandledDatagram) {
    HandledCount handled;
    CountingConsumer counting(handled);
    control.AddConsumer(counting);
    StartOnLoopback(ReportView::Packet);
    const int port = control.LocalPort();

    std::atomic<bool> stopSending = false;
    // Sends up to 2,000,000 zero-filled 64-byte datagrams without pause, keeping the listener busy
    // while Stop runs.
    std::thread flood([port, &stopSending] {
        LoopbackSender sender(port);
        const std::array<std::uint8_t, 64> datagram{};
        // Bounded: ends by itself even if the test never tells it to.
        for (int i = 0; i < 2000000 && !stopSending; ++i)
            sender.Send(datagram);
    });
    // More than 2000 handled datagrams show the flood is under way. The result is asserted only
    // after the join, because an ASSERT returning while the thread is still joinable would end the
    // program.
    const bool flowing = handled.WaitFor(2001, 10s);
    {
        // Stop and RemoveConsumer must both return within 20 s, or the watchdog aborts the run.
        Watchdog watchdog(20s);
        control.Stop();
        control.RemoveConsumer(counting);
    }
    // The flood is told to stop only after Stop has returned, so Stop is tested while datagrams
    // are still arriving.
    stopSending = true;
    flood.join();

    ASSERT_TRUE(flowing);
    EXPECT_FALSE(control.HasReceiver());
    // Read after Stop, when no more datagrams are handled: one packet line per handled datagram,
    // plus the header.
    const auto lines = static_cast<std::size_t>(handled.Read()) + 1;
    EXPECT_EQ(log.Lines().size(), lines);
    RunPostedEvents();
    EXPECT_EQ(log.Lines().size(), lines);
}

TEST(CollectorControl, DestructionReleasesThePort) {
    MemoryLog log;
    int port = 0;
    {
        // The control is destroyed without Stop at the end of this block.
        CollectorControl control(log);
        control.Start("127.0.0.1", 0, ReportView::Packet);
        port = control.LocalPort();
    }
    CollectorControl again(log);
    // Binding the same port again succeeds only if the destroyed control gave it up.
    EXPECT_NO_THROW(again.Start("127.0.0.1", port, ReportView::Flow));
    EXPECT_EQ(again.LocalPort(), port);
}

} // namespace

namespace {

// Every datagram is counted per exporter in either view, also when the report
// writes no line for it; the figures outlast Stop and a new start clears them.
TEST_F(CollectorControlOnLoopback, CountsEachExporterInBothViewsUntilTheNextStart) {
    // Start clears the figures of the run before, so the snapshot is empty at each start, the
    // second view's included.
    for (ReportView view : {ReportView::Packet, ReportView::Flow}) {
        StartOnLoopback(view);
        EXPECT_TRUE(control.ExportersSnapshot().streams.empty());
        EXPECT_GT(control.GrantedReceiveBufferBytes(), 0);
        // Two senders with their own local ports are two exporters.
        LoopbackSender first(control.LocalPort()), second(control.LocalPort());
        std::vector<std::uint8_t> d = OneFlowDatagram();
        ASSERT_TRUE(first.Send(d));
        // flow_sequence is the big-endian word at offsets 16-19, and setting its low byte makes it
        // 5. After sequence 0 with one flow the next is expected at 1, so 5 - 1 = 4 flows are
        // missed.
        d[19] = 5; // flow_sequence 5 after 0 and one flow: four flows missed
        ASSERT_TRUE(first.Send(d));
        // Three bytes are too short for the header and count as malformed.
        ASSERT_TRUE(second.Send(Bytes({0, 5, 0})));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const ExporterSnapshot s = control.ExportersSnapshot();
                // Waits for the first sender's two datagrams; two streams mean the second sender's
                // datagram was counted as well.
                return s.streams.size() == 2 && s.streams[0].datagrams == 2;
            },
            10000));
        control.Stop();
        const ExporterSnapshot s = control.ExportersSnapshot();
        ASSERT_EQ(s.streams.size(), 2u);
        EXPECT_EQ(s.streams[0].key.port, first.LocalPort());
        EXPECT_EQ(s.streams[0].key.address, "127.0.0.1");
        EXPECT_EQ(s.streams[0].missed, 4u);
        // Last seen is the fixed clock's value.
        EXPECT_EQ(s.streams[0].lastSeenMs, kNowMs);
        EXPECT_EQ(s.streams[1].key.port, second.LocalPort());
        EXPECT_EQ(s.streams[1].malformed[0], 1u);
        EXPECT_EQ(control.DroppedDatagrams(), 0);
        EXPECT_GT(control.GrantedReceiveBufferBytes(), 0);
    }
}

} // namespace

namespace {

// Which sender each bound address takes, and what is shown and kept of it: an
// IPv4 sender on "Any" (one dual-stack socket) reads as on 0.0.0.0, an IPv6
// one by its RFC 5952 text; kept datagrams carry the family of their sender.
TEST_F(CollectorControlOnLoopback, IPv6SendersAreShownCountedAndKept) {
    if (!HasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    // In these 16-byte arrays an IPv4 address fills the first four bytes and leaves the rest zero.
    const std::array<std::uint8_t, 16> v4Loopback = {127, 0, 0, 1};
    const std::array<std::uint8_t, 16> v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
    // On kEveryLocalAddress the kept destination is all zeros, and an IPv4 sender is shown by its
    // plain address in both the log and the exporter key.
    const struct {
        const char* bound;
        LoopbackFamily sender;
        const char* peer;
        const char* exporter;
        std::array<std::uint8_t, 16> source, destination;
    } cases[] = {
        {kEveryLocalAddress, LoopbackFamily::IPv4, "127.0.0.1", "127.0.0.1", v4Loopback, {}},
        {kEveryLocalAddress, LoopbackFamily::IPv6, "::1", "::1", v6Loopback, {}},
        {"::1", LoopbackFamily::IPv6, "::1", "::1", v6Loopback, v6Loopback},
        {"127.0.0.1", LoopbackFamily::IPv4, "127.0.0.1", "127.0.0.1", v4Loopback, v4Loopback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bound) + " from " + c.peer);
        // Lets the control keep what it receives, so Kept() can be checked in every case.
        control.SetKeepBytes(1 << 20);
        control.Start(c.bound, 0, ReportView::Packet);
        LoopbackSender sender(control.LocalPort(), c.sender);
        ASSERT_TRUE(sender.Send(OneFlowDatagram()));
        ASSERT_TRUE(WaitForLines(2));
        control.Stop();
        EXPECT_EQ(log.Lines()[1], std::string(kNowText) + ",5,1," + c.peer);
        const ExporterSnapshot s = control.ExportersSnapshot();
        ASSERT_EQ(s.streams.size(), 1u);
        EXPECT_EQ(s.streams[0].key.address, c.exporter);
        EXPECT_EQ(s.streams[0].key.port, sender.LocalPort());
        std::vector<DatagramEnds> kept;
        // Only the ends of each kept datagram are collected; one datagram sent means one kept.
        control.Kept().ForEach([&](const CapturedDatagram& d) { kept.push_back(d.ends); });
        ASSERT_EQ(kept.size(), 1u);
        // The kept family follows the sender, even on the dual-stack socket of kEveryLocalAddress.
        EXPECT_EQ(kept[0].ipv6, c.sender == LoopbackFamily::IPv6);
        EXPECT_EQ(kept[0].source, c.source);
        EXPECT_EQ(kept[0].destination, c.destination);
        EXPECT_EQ(kept[0].sourcePort, sender.LocalPort());
    }
}

} // namespace
