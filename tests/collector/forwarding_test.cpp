// Forwarding what the listener takes, and sending a capture to a collector:
// on loopback, the bytes as they were, in order, one socket per exporter.
#include "capture/pcapwriter.h"
#include "collector/capturesender.h"
#include "collector/collectorcontrol.h"
#include "collector/datagramforwarder.h"
#include "collector/endpointtext.h"
#include "report/memorylog.h"
#include "support/loopback.h"
#include "support/procfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <set>
#include <thread>

namespace {

using Datagram = std::vector<std::uint8_t>;

// A UDP socket on 127.0.0.1 that takes what arrives, for the tests to read.
class LoopbackReceiver {
public:
    int Port() const { return socket_.Port(); }

    // The next datagram and its sender's port, or nothing after 10 s.
    std::optional<std::pair<Datagram, int>> Next() {
        pollfd wait{socket_.Socket(), POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1)
            return std::nullopt;
        Datagram bytes(65535);
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const auto got = ::recvfrom(socket_.Socket(), bytes.data(), bytes.size(), 0,
                                    reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
            return std::nullopt;
        bytes.resize(std::size_t(got));
        return std::pair{std::move(bytes), int(ntohs(from.sin_port))};
    }

private:
    LoopbackPort socket_{0, 8 * 1024 * 1024};
};

// Datagrams of every length from 0 up, each telling its place in its bytes.
std::vector<Datagram> NumberedDatagrams(int count) {
    std::vector<Datagram> datagrams;
    for (int i = 0; i < count; ++i) {
        Datagram d(std::size_t(i % 1400));
        for (std::size_t b = 0; b < d.size(); ++b)
            d[b] = std::uint8_t(i + 7 * b);
        if (d.size() >= 2) {
            d[0] = std::uint8_t(i >> 8);
            d[1] = std::uint8_t(i);
        }
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

TEST(EndpointText, ReadsAddressesPortsAndSaysWhatIsWrong) {
    const struct {
        const char* text;
        bool hostOptional;
        std::string host; // "!" + the problem when not usable
        int port;
    } cases[] = {
        {"127.0.0.1:2055", false, "127.0.0.1", 2055},
        {"[::1]:4739", false, "::1", 4739},
        {"collector.example:9995", false, "collector.example", 9995},
        {":2055", true, "", 2055},
        {":2055", false, "!give the address before the port, as in 127.0.0.1:2055", 0},
        {"::1:2055", false, "!an IPv6 address goes in brackets, as in [::1]:2055", 0},
        {"[::1:2055", false, "!an IPv6 address goes in brackets, as in [::1]:2055", 0},
        {"127.0.0.1", false, "!give the port after a colon, as in 127.0.0.1:2055", 0},
        {"127.0.0.1:65536", false, "!the port must be a number from 0 to 65535", 0},
        {"127.0.0.1:", false, "!the port must be a number from 0 to 65535", 0},
        {"127.0.0.1:2x", false, "!the port must be a number from 0 to 65535", 0},
    };
    for (const auto& c : cases) {
        Endpoint endpoint;
        const std::string problem = ParseEndpoint(c.text, endpoint, c.hostOptional);
        if (c.host.starts_with('!')) {
            EXPECT_EQ(problem, c.host.substr(1)) << c.text;
            continue;
        }
        EXPECT_EQ(problem, "") << c.text;
        EXPECT_EQ(endpoint.host, c.host) << c.text;
        EXPECT_EQ(endpoint.port, c.port) << c.text;
        if (!c.host.empty()) {
            EXPECT_EQ(endpoint.Text(), c.text);
        }
    }
}

struct ForwardingListener : testing::Test {
    MemoryLog log;
    CollectorControl control{log, [] { return std::int64_t(1'700'000'000'000); },
                             DateTimeText(DateTimeSettings{}, QTimeZone::utc())};

    // Sends in steps small enough for any receive buffer, each step once the
    // listener has logged the one before: the log has a line per datagram.
    void SendAll(const std::vector<Datagram>& datagrams, const std::function<void()>& afterStep) {
        LoopbackSender sender(control.LocalPort());
        constexpr std::size_t kStep = 100;
        for (std::size_t from = 0; from < datagrams.size(); from += kStep) {
            const std::size_t to = std::min(datagrams.size(), from + kStep);
            for (std::size_t i = from; i < to; ++i)
                ASSERT_TRUE(sender.Send(datagrams[i]));
            ASSERT_TRUE(QTest::qWaitFor([&] { return log.Lines().size() >= 1 + to; }, 10000))
                << log.Lines().size() << " of " << 1 + to;
            afterStep();
        }
    }
};

TEST_F(ForwardingListener, SendsEveryDatagramOnUnchangedAndInOrder) {
    LoopbackReceiver target;
    DatagramForwarder forwarder({{"127.0.0.1", std::uint16_t(target.Port())}});
    control.AddConsumer(forwarder);
    control.Start("127.0.0.1", 0, ReportView::Packet);
    const std::vector<Datagram> sent = NumberedDatagrams(2000);
    std::size_t received = 0;
    SendAll(sent, [&] {
        // What the listener took so far, from the target's side.
        while (received < log.Lines().size() - 1) {
            const auto next = target.Next();
            ASSERT_TRUE(next) << "datagram " << received << " not forwarded";
            ASSERT_EQ(next->first, sent[received]) << "datagram " << received;
            ++received;
        }
    });
    control.Stop();
    EXPECT_EQ(received, sent.size());
    const std::vector<ForwardFigures> figures = forwarder.Figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].sent, sent.size());
    EXPECT_EQ(figures[0].failed, 0u);
    EXPECT_EQ(ForwardingText(figures), "; forwarded to 127.0.0.1:" + std::to_string(target.Port()) +
                                           ": 2000 sent, 0 not sent");
    control.RemoveConsumer(forwarder);
}

TEST_F(ForwardingListener, AClosedTargetCountsFailuresAndTheListenerLosesNothing) {
    LoopbackReceiver open;
    const int closed = FreeLoopbackPort();
    DatagramForwarder forwarder(
        {{"127.0.0.1", std::uint16_t(closed)}, {"127.0.0.1", std::uint16_t(open.Port())}});
    control.AddConsumer(forwarder);
    control.Start("127.0.0.1", 0, ReportView::Packet);
    const std::vector<Datagram> sent = NumberedDatagrams(300);
    SendAll(sent, [] {});
    control.Stop();
    EXPECT_EQ(log.Lines().size(), 1 + sent.size()); // the header and a line each
    const std::vector<ForwardFigures> figures = forwarder.Figures();
    ASSERT_EQ(figures.size(), 2u);
    // The system refuses every other send to a port nobody listens on.
    EXPECT_GT(figures[0].failed, 0u);
    EXPECT_EQ(figures[0].sent + figures[0].failed, sent.size());
    EXPECT_EQ(figures[0].lastError, ECONNREFUSED);
    EXPECT_NE(
        ForwardingText(figures).find(" not sent (Socket Error # " + std::to_string(ECONNREFUSED)),
        std::string::npos)
        << ForwardingText(figures);
    // The other target misses nothing for it.
    EXPECT_EQ(figures[1].sent, sent.size());
    control.RemoveConsumer(forwarder);
}

// Datagram `i` of a fast stream: 8 to 135 bytes, its number in the first
// four (so that no two are alike) and a pattern of it after them.
Datagram StreamDatagram(std::uint32_t i) {
    Datagram d(8 + i % 128);
    for (std::size_t b = 0; b < d.size(); ++b)
        d[b] = std::uint8_t(i * 31 + b);
    const std::uint32_t wire = htonl(i);
    std::memcpy(d.data(), &wire, 4);
    return d;
}

std::uint32_t StreamNumber(std::span<const std::uint8_t> d) {
    std::uint32_t wire = 0;
    std::memcpy(&wire, d.data(), std::min<std::size_t>(4, d.size()));
    return ntohl(wire);
}

// A forward target that keeps up with a fast stream: its own thread takes
// what arrives in batches (recvmmsg) into one growing buffer, and a socket
// buffer as large as the system grants holds the bursts a busy machine makes
// while that thread waits for a core.
class DrainingTarget {
public:
    DrainingTarget() {
        thread_ = std::thread([this] { Drain(); });
    }
    ~DrainingTarget() { Stop(); }

    int Port() const { return socket_.Port(); }
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }
    // Once stopped: every datagram taken, in order.
    std::vector<std::span<const std::uint8_t>> Datagrams() const {
        std::vector<std::span<const std::uint8_t>> datagrams;
        std::size_t begin = 0;
        for (const std::size_t end : ends_) {
            datagrams.emplace_back(bytes_.data() + begin, end - begin);
            begin = end;
        }
        return datagrams;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Drain() {
        constexpr std::size_t kBatch = 64, kLongest = 2048;
        std::vector<std::uint8_t> buffer(kBatch * kLongest);
        iovec parts[kBatch];
        mmsghdr headers[kBatch];
        while (!stop_) {
            pollfd wait{socket_.Socket(), POLLIN, 0};
            if (::poll(&wait, 1, 20) != 1)
                continue;
            for (std::size_t i = 0; i < kBatch; ++i) {
                parts[i] = {buffer.data() + i * kLongest, kLongest};
                headers[i] = {};
                headers[i].msg_hdr.msg_iov = &parts[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            const int got = ::recvmmsg(socket_.Socket(), headers, kBatch, MSG_DONTWAIT, nullptr);
            for (int i = 0; i < got; ++i) {
                const std::uint8_t* d = buffer.data() + std::size_t(i) * kLongest;
                bytes_.insert(bytes_.end(), d, d + headers[i].msg_len);
                ends_.push_back(bytes_.size());
            }
            if (got > 0)
                count_.fetch_add(std::size_t(got), std::memory_order_release);
        }
    }

    LoopbackPort socket_{0, 32 * 1024 * 1024};
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> count_{0};
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> ends_;
    std::thread thread_;
};

// The number of each datagram the listener took, in order.
class TakenNumbers : public netflow::MessageConsumer {
public:
    void Consume(const netflow::DecodedMessage& message) override {
        numbers.push_back(StreamNumber(message.datagram));
    }
    std::vector<std::uint32_t> numbers;
};

// Lines nobody reads: the stream's datagrams are no flows, and the log would
// only slow the listener down.
class NoLines : public LineSink {
public:
    void AddLogLine(std::string_view) override {}
    void AddFlowLine(const ReceivedFlow&) override {}
};

TEST_F(ForwardingListener, AFastStreamArrivesWholeAndInOrder) {
    static constexpr std::uint32_t kCount = 200'000;
    static constexpr double kPerSecond = 100'000;
    DrainingTarget target;
    DatagramForwarder forwarder({{"127.0.0.1", std::uint16_t(target.Port())}});
    TakenNumbers taken;
    NoLines noLines;
    control.AddConsumer(taken);
    control.AddConsumer(forwarder);
    control.Start("127.0.0.1", 0, ReportView::Packet, {.lines = &noLines});
    const int listening = control.LocalPort();

    // The sender keeps to its pace against the clock, a millisecond's worth
    // at a time.
    std::thread exporter([listening] {
        LoopbackSender sender(listening);
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t sent = 0;
        while (sent < kCount) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto due = std::min(kCount, std::uint32_t(seconds * kPerSecond) + 1);
            for (; sent < due; ++sent)
                sender.Send(StreamDatagram(sent));
            std::this_thread::sleep_until(
                start + std::chrono::microseconds(std::int64_t(1e6 * sent / kPerSecond)));
        }
    });
    exporter.join();

    // Done when every datagram sent was taken by the listener or dropped by
    // the kernel before it, and every one the listener sent on arrived or
    // was dropped before the target: both kernel counts are exact in
    // /proc/net/udp, whenever they happened.
    const auto drops = [](int port) {
        const std::optional<LoopbackUdpSocket> socket = FindLoopbackUdpSocket(port);
        return socket ? socket->drops : 0;
    };
    const auto done = [&] {
        const ForwardFigures f = forwarder.Figures()[0];
        return f.sent + f.failed + drops(listening) == kCount &&
               target.Count() + drops(target.Port()) == f.sent;
    };
    const bool finished = QTest::qWaitFor(done, 60'000);
    const unsigned long long listenerDrops = drops(listening);
    const unsigned long long targetDrops = drops(target.Port());
    control.Stop();
    target.Stop();
    control.RemoveConsumer(forwarder);
    control.RemoveConsumer(taken);
    ASSERT_TRUE(finished);

    // What the listener took it sent on, all of it, and the target got
    // exactly that, byte for byte and in order.
    const ForwardFigures figures = forwarder.Figures()[0];
    EXPECT_EQ(figures.failed, 0u) << ForwardingText({figures});
    EXPECT_EQ(targetDrops, 0u) << "the target's socket overflowed";
    EXPECT_EQ(figures.sent, taken.numbers.size());
    EXPECT_EQ(taken.numbers.size() + listenerDrops, kCount);
    // A loaded machine may make the listener's own socket drop (the kernel
    // counts it); the forwarding after it must still lose nothing.
    ASSERT_GT(taken.numbers.size(), 0u);
    EXPECT_EQ(std::adjacent_find(taken.numbers.begin(), taken.numbers.end(),
                                 [](std::uint32_t a, std::uint32_t b) { return b <= a; }),
              taken.numbers.end())
        << "the listener took datagrams out of order";
    const std::vector<std::span<const std::uint8_t>> got = target.Datagrams();
    ASSERT_EQ(got.size(), taken.numbers.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Datagram expected = StreamDatagram(taken.numbers[i]);
        ASSERT_TRUE(std::equal(got[i].begin(), got[i].end(), expected.begin(), expected.end()))
            << "datagram " << i << " (number " << taken.numbers[i] << ") differs";
    }
    if (listenerDrops > 0)
        std::cout << "the listener's socket dropped " << listenerDrops << " of " << kCount
                  << " on this machine\n";
}

TEST(DatagramForwarderTargets, BatchesToAClosedPortAreCountedWithTheReason) {
    // The system gives no reason when a call sends some of a batch (the
    // first here, which the refusal of its first datagram cuts short); the
    // refusal still has to show, and the other target misses nothing.
    LoopbackReceiver open;
    const int closed = FreeLoopbackPort();
    DatagramForwarder forwarder(
        {{"127.0.0.1", std::uint16_t(closed)}, {"127.0.0.1", std::uint16_t(open.Port())}});
    const std::vector<Datagram> datagrams = NumberedDatagrams(40);
    std::vector<Datagram> sent;
    for (const std::size_t batch : {4, 1, 35}) {
        const ForwardFigures before = forwarder.Figures()[0];
        for (std::size_t i = 0; i < batch; ++i) {
            netflow::DecodedMessage message;
            message.datagram = datagrams[i];
            forwarder.Consume(message);
            sent.push_back(datagrams[i]);
        }
        forwarder.BatchDone();
        const ForwardFigures after = forwarder.Figures()[0];
        EXPECT_EQ(after.sent + after.failed, before.sent + before.failed + batch) << batch;
    }
    const std::vector<ForwardFigures> figures = forwarder.Figures();
    EXPECT_GT(figures[0].failed, 0u);
    EXPECT_EQ(figures[0].lastError, ECONNREFUSED);
    EXPECT_EQ(figures[1].sent, sent.size());
    EXPECT_EQ(figures[1].failed, 0u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto next = open.Next();
        ASSERT_TRUE(next) << i;
        EXPECT_EQ(next->first, sent[i]) << i;
    }
}

// Datagrams of the given lengths, each with its place in its bytes.
std::vector<Datagram> DatagramsOfLengths(const std::vector<std::size_t>& lengths) {
    std::vector<Datagram> datagrams;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        Datagram d(lengths[i]);
        for (std::size_t b = 0; b < d.size(); ++b)
            d[b] = std::uint8_t(i * 13 + b);
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

std::vector<std::size_t> Repeated(std::initializer_list<std::pair<std::size_t, std::size_t>> runs) {
    std::vector<std::size_t> lengths;
    for (const auto& [count, length] : runs)
        lengths.insert(lengths.end(), count, length);
    return lengths;
}

TEST(UdpSenderRuns, RunsOfEqualDatagramsArriveOneByOneUnchangedAndInOrder) {
    // Runs of one length go to the system together; the target must still
    // get each datagram alone. The cases cut runs at every limit: a shorter
    // one ends a run, a longer one starts a new one, empty ones go alone,
    // and a run stops at 64 segments and at what one datagram may hold.
    const std::vector<std::vector<std::size_t>> cases = {
        Repeated({{64, 1464}}),
        Repeated({{10, 1464}, {1, 100}, {7, 1464}, {1, 1464}}),
        {0, 0, 3, 3, 3, 1, 2, 2, 0},
        Repeated({{3, 30000}, {2, 1}}),
        Repeated({{1, 1464}, {3, 2000}, {1, 1999}, {1, 1999}}),
        Repeated({{100, 200}}),
        Repeated({{30, 8}, {40, 9}}),
    };
    LoopbackReceiver target;
    UdpSender sender({"127.0.0.1", std::uint16_t(target.Port())});
    if (sender.LongestSegment() == 0)
        std::cout << "this system sends every datagram on its own\n";
    for (const bool waits : {false, true}) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const std::vector<Datagram> datagrams = DatagramsOfLengths(cases[c]);
            std::vector<std::span<const std::uint8_t>> spans(datagrams.begin(), datagrams.end());
            // SendNow takes one call's worth at a time, SendAll them all.
            std::size_t expected = spans.size();
            if (waits) {
                const UdpSender::Sent sent = sender.SendAll(spans);
                EXPECT_EQ(sent.datagrams, spans.size()) << c;
                EXPECT_EQ(sent.error, 0) << c;
            } else {
                const UdpSender::Sent sent = sender.SendNow(spans);
                expected = std::min(spans.size(), UdpSender::kMostPerCall);
                EXPECT_EQ(sent.datagrams, expected) << c;
                EXPECT_EQ(sent.error, 0) << c;
            }
            // A last one, alone, shows that nothing more came before it.
            const Datagram last = {0xEE, std::uint8_t(c)};
            ASSERT_EQ(sender.Send(last), 0);
            for (std::size_t i = 0; i < expected; ++i) {
                const auto next = target.Next();
                ASSERT_TRUE(next) << "case " << c << ", datagram " << i;
                ASSERT_EQ(next->first, datagrams[i]) << "case " << c << ", datagram " << i << " of "
                                                     << next->first.size() << " bytes";
            }
            const auto next = target.Next();
            ASSERT_TRUE(next) << c;
            EXPECT_EQ(next->first, last) << "case " << c << ": more came than was sent";
        }
    }
}

TEST(UdpSenderRuns, ARunToAClosedPortIsRefusedInTheCallThatSentIt) {
    // One message carries the whole run, so no later datagram of the call
    // meets the refusal: it has to be asked for at once.
    UdpSender sender({"127.0.0.1", std::uint16_t(FreeLoopbackPort())});
    const std::vector<Datagram> run = DatagramsOfLengths(Repeated({{4, 100}}));
    const std::vector<std::span<const std::uint8_t>> spans(run.begin(), run.end());
    const UdpSender::Sent sent = sender.SendNow(spans);
    EXPECT_LT(sent.datagrams, run.size());
    EXPECT_EQ(sent.error, ECONNREFUSED);
}

TEST(DatagramForwarderTargets, AnUnknownHostIsSaid) {
    try {
        DatagramForwarder forwarder({{"no-such-host.invalid", 2055}});
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(
            std::string(error.what()).starts_with("Cannot find no-such-host.invalid:2055: "))
            << error.what();
    }
}

// A capture of `datagrams` NetFlow v5 headers from two exporters in turn,
// `perTurn` at a time, `gapMs` apart, and one DNS query that a replay leaves
// out.
QString WriteCapture(const QTemporaryDir& folder, int datagrams, int gapMs, int perTurn = 1) {
    std::string capture;
    AppendPcapFileHeader(capture);
    for (int i = 0; i < datagrams; ++i) {
        Datagram payload(24, 0);
        payload[1] = 5;
        payload[19] = std::uint8_t(i);
        CapturedDatagram d;
        d.arrivalNs = 1'700'000'000'000'000'000 + std::int64_t(i) * gapMs * 1'000'000;
        d.ends.source = {192, 0, 2, std::uint8_t(10 + i / perTurn % 2)};
        d.ends.destination = {192, 0, 2, 1};
        d.ends.sourcePort = 5000;
        d.ends.destinationPort = 2055;
        d.payload = payload;
        AppendPcapPacket(capture, d);
        if (i == 1) {
            const Datagram query = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
            d.payload = query;
            AppendPcapPacket(capture, d);
        }
    }
    const QString path = folder.filePath(QStringLiteral("replay.pcap"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(capture.data(), qint64(capture.size())) != qint64(capture.size()))
        return {};
    return path;
}

TEST(CaptureSender, OneSocketPerExporterTheBytesInOrderAndPassesRepeated) {
    QTemporaryDir folder;
    const QString path = WriteCapture(folder, 6, 1);
    ASSERT_FALSE(path.isEmpty());
    LoopbackReceiver collector;
    std::atomic<bool> cancel{false};
    const SendOutcome outcome =
        SendCapture(path, {"127.0.0.1", std::uint16_t(collector.Port())}, {.rate = 0.0}, 2, cancel);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.progress.datagrams, 12u);
    EXPECT_EQ(outcome.progress.skipped, 2u); // the query, once a pass
    EXPECT_EQ(outcome.progress.sockets, 2u);
    std::map<int, std::set<int>> exportersByPort; // sender port -> exporter of the capture
    for (int i = 0; i < 12; ++i) {
        const auto next = collector.Next();
        ASSERT_TRUE(next) << i;
        ASSERT_EQ(next->first.size(), 24u);
        EXPECT_EQ(next->first[19], i % 6) << i;
        exportersByPort[next->second].insert(i % 2);
    }
    ASSERT_EQ(exportersByPort.size(), 2u);
    for (const auto& [port, exporters] : exportersByPort)
        EXPECT_EQ(exporters.size(), 1u) << "port " << port << " sent for two exporters";
}

TEST(CaptureSender, RunsFromOneExporterKeepTheirOrderAndTheirSocket) {
    // Unpaced, what one exporter sent in a row goes out together; the
    // collector still gets every datagram alone, in the capture's order,
    // each exporter's from a socket of its own.
    QTemporaryDir folder;
    constexpr int kDatagrams = 230, kPerTurn = 70;
    const QString path = WriteCapture(folder, kDatagrams, 1, kPerTurn);
    ASSERT_FALSE(path.isEmpty());
    LoopbackReceiver collector;
    std::atomic<bool> cancel{false};
    const SendOutcome outcome =
        SendCapture(path, {"127.0.0.1", std::uint16_t(collector.Port())}, {.rate = 0.0}, 1, cancel);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.progress.datagrams, std::uint64_t(kDatagrams));
    EXPECT_EQ(outcome.progress.sockets, 2u);
    std::map<int, int> exporterOfPort;
    for (int i = 0; i < kDatagrams; ++i) {
        const auto next = collector.Next();
        ASSERT_TRUE(next) << i;
        ASSERT_EQ(next->first.size(), 24u) << i;
        EXPECT_EQ(next->first[19], std::uint8_t(i)) << i;
        const int exporter = i / kPerTurn % 2;
        const auto [at, added] = exporterOfPort.emplace(next->second, exporter);
        EXPECT_EQ(at->second, exporter) << "datagram " << i << " came from another's socket";
    }
    EXPECT_EQ(exporterOfPort.size(), 2u);
}

TEST(CaptureSender, AtTheCapturesPaceTheMedianGapIsTheCaptures) {
    QTemporaryDir folder;
    constexpr int kGapMs = 20;
    const QString path = WriteCapture(folder, 25, kGapMs);
    LoopbackReceiver collector;
    std::atomic<bool> cancel{false};
    std::vector<std::chrono::steady_clock::time_point> sentAt;
    const SendOutcome outcome = SendCapture(
        path, {"127.0.0.1", std::uint16_t(collector.Port())}, {}, 1, cancel,
        [&](const SendProgress&) { sentAt.push_back(std::chrono::steady_clock::now()); });
    ASSERT_EQ(outcome.error, "");
    ASSERT_EQ(sentAt.size(), 25u);
    std::vector<double> gapsMs;
    for (std::size_t i = 1; i < sentAt.size(); ++i)
        gapsMs.push_back(
            std::chrono::duration<double, std::milli>(sentAt[i] - sentAt[i - 1]).count());
    std::nth_element(gapsMs.begin(), gapsMs.begin() + gapsMs.size() / 2, gapsMs.end());
    // Never early; a busy machine may wake the sender late, so the bound
    // above is generous (on an idle one the median is within 1 ms).
    const double medianMs = gapsMs[gapsMs.size() / 2];
    EXPECT_GE(medianMs, kGapMs - 1.0);
    EXPECT_LE(medianMs, kGapMs + 10.0);

    // Twice as fast: half the time from the first to the last.
    sentAt.clear();
    SendCapture(path, {"127.0.0.1", std::uint16_t(collector.Port())}, {.speed = 2, .rate = {}}, 1,
                cancel,
                [&](const SendProgress&) { sentAt.push_back(std::chrono::steady_clock::now()); });
    ASSERT_EQ(sentAt.size(), 25u);
    const double spanMs =
        std::chrono::duration<double, std::milli>(sentAt.back() - sentAt.front()).count();
    // A clock tick of slack, as for the median above.
    EXPECT_GE(spanMs, 24 * kGapMs / 2.0 - 1.0);
    EXPECT_LT(spanMs, 24 * kGapMs);
}

TEST(CaptureSender, ACancelStopsAWaitAndAnUnreadableCaptureIsSaid) {
    QTemporaryDir folder;
    const QString path = WriteCapture(folder, 3, 3'600'000); // an hour apart
    LoopbackReceiver collector;
    std::atomic<bool> cancel{false};
    std::thread canceller;
    const SendOutcome outcome = SendCapture(
        path, {"127.0.0.1", std::uint16_t(collector.Port())}, {}, 1, cancel,
        [&](const SendProgress&) { canceller = std::thread([&cancel] { cancel = true; }); });
    canceller.join();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.progress.datagrams, 1u);

    const SendOutcome missing =
        SendCapture(folder.filePath(QStringLiteral("none.pcap")), {"127.0.0.1", 9}, {}, 1, cancel);
    EXPECT_NE(missing.error.find("none.pcap"), std::string::npos) << missing.error;
}

} // namespace
