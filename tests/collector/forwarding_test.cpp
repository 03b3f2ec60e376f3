// Forwarding what the listener takes, and sending a capture to a collector:
// on loopback, the bytes as they were, in order, one socket per exporter.
#include "capture/pcapwriter.h"
#include "collector/capturesender.h"
#include "collector/collectorcontrol.h"
#include "collector/datagramforwarder.h"
#include "collector/endpointtext.h"
#include "report/memorylog.h"
#include "support/loopback.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>
#include <set>
#include <thread>

namespace {

using Datagram = std::vector<std::uint8_t>;

// A UDP socket on 127.0.0.1 that takes what arrives, for the tests to read.
class LoopbackReceiver {
public:
    LoopbackReceiver() {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int size = 8 * 1024 * 1024;
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackReceiver() { ::close(socket_); }

    int Port() const { return port_; }

    // The next datagram and its sender's port, or nothing after 10 s.
    std::optional<std::pair<Datagram, int>> Next() {
        pollfd wait{socket_, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1)
            return std::nullopt;
        Datagram bytes(65535);
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const auto got = ::recvfrom(socket_, bytes.data(), bytes.size(), 0,
                                    reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
            return std::nullopt;
        bytes.resize(std::size_t(got));
        return std::pair{std::move(bytes), int(ntohs(from.sin_port))};
    }

private:
    int socket_ = -1;
    int port_ = 0;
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
// `gapMs` apart, and one DNS query that a replay leaves out.
QString WriteCapture(const QTemporaryDir& folder, int datagrams, int gapMs) {
    std::string capture;
    AppendPcapFileHeader(capture);
    for (int i = 0; i < datagrams; ++i) {
        Datagram payload(24, 0);
        payload[1] = 5;
        payload[19] = std::uint8_t(i);
        CapturedDatagram d;
        d.arrivalNs = 1'700'000'000'000'000'000 + std::int64_t(i) * gapMs * 1'000'000;
        d.ends.source = {192, 0, 2, std::uint8_t(10 + i % 2)};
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
