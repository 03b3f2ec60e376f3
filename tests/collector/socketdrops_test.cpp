// Over loopback: when an exporter sends faster than the listener takes the
// datagrams, the socket's own drop counter matches what the system counted
// as dropped for want of buffer room, and the exporter's row shows exactly
// those datagrams' flows as missed: the gap was this computer's. Sent slower,
// nothing is dropped and nothing is missed.
//
// /proc/net/snmp counts for the whole machine, so the test runs alone in its
// suite and repeats a run whose figures another program disturbed.
#include "collector/collectorcontrol.h"
#include "nfsimgenerator.h"
#include "report/memorylog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The machine's count of UDP datagrams dropped for a full receive buffer.
std::optional<long long> RcvbufErrors() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names)) {
        if (!names.starts_with("Udp:") || !std::getline(snmp, values))
            continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "RcvbufErrors")
                return std::stoll(value);
    }
    return std::nullopt;
}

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

    // Sends `count` datagrams, `pause` apart (none: as fast as possible).
    void Send(int count, std::chrono::microseconds pause = 0us) {
        std::vector<std::uint8_t> d(NfsimGenerator::kMaxDatagramBytes);
        for (int i = 0; i < count; ++i) {
            const std::size_t length = generator_.Next(d.data(), 30, elapsedMs_, 0);
            while (::send(fd_, d.data(), length, 0) < 0 && (errno == ENOBUFS || errno == EAGAIN))
                std::this_thread::yield();
            if (pause > 0us)
                std::this_thread::sleep_for(pause);
        }
        elapsedMs_ += 10;
    }

private:
    NfsimGenerator generator_;
    int fd_ = -1;
    std::int64_t elapsedMs_ = 0;
};

struct RunFigures {
    long long socketDrops = -2;
    long long systemDrops = -2;
    std::uint64_t missedFlows = 0;
    std::uint64_t received = 0;
};

// Waits until the listener has taken everything that is queued.
void WaitUntilQuiet(const CollectorControl& control) {
    std::uint64_t last = ~0ull;
    const auto deadline = SteadyClock::now() + 20s;
    while (SteadyClock::now() < deadline) {
        const auto streams = control.ExportersSnapshot().streams;
        const std::uint64_t now = streams.empty() ? 0 : streams[0].datagrams;
        if (now == last)
            return;
        last = now;
        std::this_thread::sleep_for(200ms);
    }
}

// One run: a burst of `burst` datagrams `pause` apart, then a slow tail that
// brings the final drop count and closes the last gap.
RunFigures SendAndCount(int burst, std::chrono::microseconds pause) {
    MemoryLog log;
    CollectorControl control(log);
    // A listener that needs 20 us a datagram: slower than the exporter's burst.
    control.Start("127.0.0.1", 0, ReportView::Packet,
                  [](const netflow::DecodedMessage&, LineSink&) {
                      const auto until = SteadyClock::now() + 20us;
                      while (SteadyClock::now() < until) {
                      }
                  });
    RunFigures figures;
    const auto before = RcvbufErrors();
    Exporter exporter(control.LocalPort());
    exporter.Send(burst, pause);
    WaitUntilQuiet(control);
    exporter.Send(5, 2ms);
    WaitUntilQuiet(control);
    control.Stop();
    const auto after = RcvbufErrors();
    figures.socketDrops = control.DroppedDatagrams();
    if (before && after)
        figures.systemDrops = *after - *before;
    const auto streams = control.ExportersSnapshot().streams;
    if (streams.size() == 1) {
        figures.missedFlows = streams[0].missed;
        figures.received = streams[0].datagrams;
    }
    return figures;
}

TEST(SocketDrops, DropsAboveTheZeroLossRateAreThisComputersAndShowAsMissedFlows) {
    ASSERT_TRUE(RcvbufErrors().has_value()) << "no /proc/net/snmp";
    RunFigures f;
    for (int attempt = 0; attempt < 3; ++attempt) {
        f = SendAndCount(100'000, 0us);
        if (f.socketDrops > 0 && f.socketDrops == f.systemDrops)
            break;
    }
    EXPECT_GT(f.socketDrops, 0) << "the burst did not overrun the listener";
    EXPECT_EQ(f.socketDrops, f.systemDrops);
    EXPECT_EQ(f.missedFlows, 30u * static_cast<std::uint64_t>(f.socketDrops));
    EXPECT_EQ(f.received + static_cast<std::uint64_t>(f.socketDrops), 100'005u);
    std::printf("burst of 100000: dropped by the socket %lld, by the system %lld, missed %llu "
                "flows\n",
                f.socketDrops, f.systemDrops, static_cast<unsigned long long>(f.missedFlows));
}

TEST(SocketDrops, BelowTheZeroLossRateNothingIsDroppedOrMissed) {
    RunFigures f;
    for (int attempt = 0; attempt < 3; ++attempt) {
        f = SendAndCount(2'000, 100us);
        if (f.systemDrops == 0)
            break;
    }
    EXPECT_EQ(f.socketDrops, 0);
    EXPECT_EQ(f.systemDrops, 0);
    EXPECT_EQ(f.missedFlows, 0u);
    EXPECT_EQ(f.received, 2'005u);
}

} // namespace
