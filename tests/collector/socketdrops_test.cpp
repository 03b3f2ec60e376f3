// Over loopback: when the listener falls behind until its socket's buffer is
// full, the socket's own drop counter says how many datagrams the kernel
// dropped, and the exporter's row shows exactly those datagrams' flows as
// missed: the gap was this computer's. A listener that keeps up drops and
// misses nothing.
//
// The listener is held on purpose and the kernel's count for this socket
// alone (/proc/net/udp) is read, so neither the machine's load nor other
// programs' sockets change the figures.
#include "collector/collectorcontrol.h"
#include "nfsimgenerator.h"
#include "report/memorylog.h"
#include "support/procfiles.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An exporter of 30-record datagrams on one socket, made by nfsim's generator.
class Exporter {
public:
    explicit Exporter(int port) : generator_(11) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int size = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ~Exporter() { ::close(fd_); }

    // Sends `count` datagrams as fast as the socket takes them.
    void Send(int count) {
        std::vector<std::uint8_t> d(NfsimGenerator::kMaxDatagramBytes);
        for (int i = 0; i < count; ++i) {
            const std::size_t length = generator_.Next(d.data(), 30, elapsedMs_, 0);
            while (::send(fd_, d.data(), length, 0) < 0 && (errno == ENOBUFS || errno == EAGAIN))
                std::this_thread::yield();
        }
        elapsedMs_ += 10;
        sent_ += static_cast<std::uint64_t>(count);
    }
    std::uint64_t Sent() const { return sent_; }

private:
    NfsimGenerator generator_;
    int fd_ = -1;
    std::int64_t elapsedMs_ = 0;
    std::uint64_t sent_ = 0;
};

// Counts the datagrams the listener took; while held, keeps the listener
// inside the datagram it took last.
class Gate : public netflow::MessageConsumer {
public:
    void Consume(const netflow::DecodedMessage&) override {
        std::unique_lock lock(mutex_);
        ++taken_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
    }
    void Hold(bool held) {
        {
            std::lock_guard lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }
    // True once `count` datagrams were taken, false after 20 s without.
    bool WaitTaken(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return taken_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t taken_ = 0;
    bool held_ = false;
};

// The kernel's drop count of the listening socket alone.
unsigned long long SocketDrops(int port) {
    const auto socket = FindLoopbackUdpSocket(port);
    return socket ? socket->drops : 0;
}

struct Listening {
    MemoryLog log;
    CollectorControl control{log};
    Gate gate;

    Listening() {
        control.AddConsumer(gate);
        control.Start("127.0.0.1", 0, ReportView::Packet);
    }
    ~Listening() {
        gate.Hold(false);
        control.Stop();
        control.RemoveConsumer(gate);
    }
};

TEST(SocketDrops, DatagramsTheSocketDroppedAreThisComputersAndShowAsMissedFlows) {
    Listening run;
    CollectorControl& control = run.control;
    const int port = control.LocalPort();
    ASSERT_TRUE(FindLoopbackUdpSocket(port).has_value()) << "no /proc/net/udp";
    Exporter exporter(port);

    // The listener stops inside the first datagram; the rest queue up until
    // the kernel has no room left for them.
    run.gate.Hold(true);
    exporter.Send(1);
    ASSERT_TRUE(run.gate.WaitTaken(1));
    while (SocketDrops(port) == 0 && exporter.Sent() < 200'000)
        exporter.Send(256);
    const unsigned long long drops = SocketDrops(port);
    ASSERT_GT(drops, 0u) << "the socket took " << exporter.Sent() << " datagrams";

    run.gate.Hold(false);
    ASSERT_TRUE(run.gate.WaitTaken(exporter.Sent() - drops));
    // Later datagrams close the gap and bring the socket's count along.
    for (int i = 0; i < 5; ++i) {
        exporter.Send(1);
        ASSERT_TRUE(run.gate.WaitTaken(exporter.Sent() - drops));
    }
    control.Stop();

    EXPECT_EQ(control.DroppedDatagrams(), static_cast<long long>(drops));
    const auto streams = control.ExportersSnapshot().streams;
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].missed, 30u * drops);
    EXPECT_EQ(streams[0].datagrams + drops, exporter.Sent());
}

TEST(SocketDrops, AListenerThatKeepsUpDropsAndMissesNothing) {
    Listening run;
    CollectorControl& control = run.control;
    const int port = control.LocalPort();
    Exporter exporter(port);
    // Never more than a few datagrams ahead of the listener, far less than
    // the socket's buffer holds.
    for (int i = 0; i < 2'000 / 16; ++i) {
        exporter.Send(16);
        ASSERT_TRUE(run.gate.WaitTaken(exporter.Sent() - 16));
    }
    ASSERT_TRUE(run.gate.WaitTaken(exporter.Sent()));
    EXPECT_EQ(SocketDrops(port), 0u);
    control.Stop();

    EXPECT_EQ(control.DroppedDatagrams(), 0);
    const auto streams = control.ExportersSnapshot().streams;
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].missed, 0u);
    EXPECT_EQ(streams[0].datagrams, 2'000u);
}

} // namespace
