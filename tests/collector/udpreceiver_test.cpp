/*
 * Exercises UdpReceiver over loopback: datagram order and content, the sender's address as text
 * and bytes, the batch callback, the ListenerHealth counters, bind error messages,
 * ParseBindAddress, IPv6 and dual-stack listening, and rebinding. Each receiver binds port 0 so
 * that the kernel picks a free port, which LocalPort then reads back. The handler records what it
 * gets into a mutex-guarded Received. The test thread polls Received::Count with QTest::qWaitFor
 * and compares the vectors only after Deactivate.
 */
#include "collector/bindaddress.h"
#include "collector/udpreceiver.h"
#include "support/loopback.h"
#include "support/procfiles.h"

#include <QTest>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the listener handed over, guarded for reading from the test thread.
struct Received {
    // One mutex guards all the vectors and the batch count, because the callbacks write them while
    // the test thread reads.
    std::mutex mutex;
    std::vector<std::string> datagrams;
    std::vector<std::string> peers;
    // Sixteen bytes hold an IPv6 address. An IPv4 sender fills the first four and leaves the rest
    // zero, as the expected {127, 0, 0, 1} arrays show.
    std::vector<std::array<std::uint8_t, 16>> peerBytes;
    std::vector<bool> peerIPv6;
    std::vector<int> peerPorts;
    // Counts the calls to the second callback given to UdpReceiver; the tests only check that it
    // ran at least once.
    int batches = 0;

    // All five fields are appended under one lock, so the vectors stay the same length and index i
    // always describes datagram i.
    void Add(std::span<const std::uint8_t> bytes, const DatagramSender& sender) {
        std::lock_guard lock(mutex);
        datagrams.emplace_back(bytes.begin(), bytes.end());
        peers.emplace_back(sender.address);
        peerBytes.push_back(sender.addressBytes);
        peerIPv6.push_back(sender.ipv6);
        peerPorts.push_back(sender.port);
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return datagrams.size();
    }
};

// Binds port 0 at `address` and activates at once. `received` must outlive the receiver, since
// both callbacks hold a reference to it.
std::unique_ptr<UdpReceiver> ActiveReceiver(Received& received,
                                            const std::string& address = "127.0.0.1") {
    auto receiver = std::make_unique<UdpReceiver>(
        address, 0,
        [&received](std::span<const std::uint8_t> bytes, const DatagramSender& sender) {
            received.Add(bytes, sender);
        },
        [&received] {
            std::lock_guard lock(received.mutex);
            ++received.batches;
        });
    receiver->Activate();
    return receiver;
}

// Returns the runtime_error text of a failed Activate, or "(activated)" when binding worked; in
// that case the receiver is destroyed on return. After a failure it also checks that the receiver
// is left inactive.
std::string ActivationError(const std::string& address, std::int64_t port) {
    UdpReceiver receiver(address, port, [](auto, auto) {});
    try {
        receiver.Activate();
    } catch (const std::runtime_error& error) {
        EXPECT_FALSE(receiver.IsActive());
        return error.what();
    }
    return "(activated)";
}

TEST(UdpReceiver, HandsOverDatagramsInOrderWithSenderAddress) {
    Received received;
    auto receiver = ActiveReceiver(received);
    ASSERT_TRUE(receiver->IsActive());
    ASSERT_NE(receiver->LocalPort(), 0);
    EXPECT_GT(receiver->ReceiveBufferBytes(), 0);

    LoopbackSender sender(receiver->LocalPort());
    // An empty datagram, and one holding a NUL and a 0xff byte, show that lengths come from the
    // datagram itself, not from text endings.
    const std::vector<std::string> sent = {"first", "", std::string("\0\x01\xff", 3), "last"};
    for (const auto& datagram : sent)
        ASSERT_TRUE(sender.Send(datagram));

    ASSERT_TRUE(QTest::qWaitFor([&] { return received.Count() == sent.size(); }, 10000));
    receiver->Deactivate();
    EXPECT_EQ(received.datagrams, sent);
    EXPECT_EQ(received.peers, std::vector<std::string>(sent.size(), "127.0.0.1"));
    const std::array<std::uint8_t, 16> loopback = {127, 0, 0, 1};
    EXPECT_EQ(received.peerBytes, std::vector(sent.size(), loopback));
    EXPECT_EQ(received.peerIPv6, std::vector(sent.size(), false));
    EXPECT_EQ(received.peerPorts, std::vector<int>(sent.size(), sender.LocalPort()));
    EXPECT_EQ(receiver->DroppedDatagrams(), 0);
    EXPECT_GE(received.batches, 1);
    // Once deactivated, both the port and the buffer size read 0.
    EXPECT_EQ(receiver->LocalPort(), 0);
    EXPECT_EQ(receiver->ReceiveBufferBytes(), 0);
}

TEST(UdpReceiver, TakesDatagramsUpToTheLongestUdpCarriesWhole) {
    Received received;
    auto receiver = ActiveReceiver(received);
    LoopbackSender sender(receiver->LocalPort());
    std::vector<std::string> sent;
    // 65,507: the most an IPv4 UDP datagram carries.
    for (std::size_t size : {9'000u, 60'000u, 8'192u, 65'507u, 4u}) {
        std::string datagram(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            datagram[i] = static_cast<char>(i * 7 + size);
        sent.push_back(datagram);
        ASSERT_TRUE(sender.Send(datagram)) << size;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.Count() == sent.size(); }, 10000));
    receiver->Deactivate();
    EXPECT_TRUE(received.datagrams == sent) << "every byte in place, in order";
    // A default ListenerHealth means no counter moved, even for the largest datagram.
    EXPECT_EQ(receiver->Health().Read(), ListenerHealth{});
}

TEST(UdpReceiver, ErrorInTheHandlerLosesOnlyThatDatagram) {
    Received received;
    UdpReceiver receiver(
        "127.0.0.1", 0,
        [&received](std::span<const std::uint8_t> bytes, const DatagramSender& sender) {
            // "boom" is the only 4-byte datagram, so both of them throw. The receiver has to count
            // each failure and go on to the next datagram.
            if (bytes.size() == 4)
                throw std::runtime_error("report failed");
            received.Add(bytes, sender);
        });
    receiver.Activate();
    LoopbackSender sender(receiver.LocalPort());
    for (const char* datagram : {"a", "boom", "c", "boom", "e"})
        ASSERT_TRUE(sender.Send(datagram));

    ASSERT_TRUE(QTest::qWaitFor([&] { return received.Count() == 3; }, 10000));
    receiver.Deactivate();
    EXPECT_EQ(received.datagrams, (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(receiver.Health().Read().reportFailures, 2u);
    // The receive itself worked, so only reportFailures rises, here to 2.
    EXPECT_EQ(receiver.Health().Read().receiveErrors, 0u);
}

TEST(UdpReceiver, AReceiveThatKeepsFailingIsCountedAndRetriedEverLessOften) {
    // The test supplies the counters, and the receiver must write into them rather than into its
    // own; the address check at the end proves it.
    ListenerHealthCounters health;
    UdpReceiver receiver(
        "127.0.0.1", 0, [](auto, auto) {}, {}, &health);
    receiver.Activate();
    const int port = receiver.LocalPort();
    const int socket = LoopbackUdpDescriptor(port);
    ASSERT_GE(socket, 0);
    // In place of the socket, a file that is always readable and can never be
    // received from: every wait says "ready", every receive fails. The socket
    // itself stays open, so that a datagram ends the wait under way.
    const int kept = ::dup(socket);
    const int notASocket = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    ASSERT_GE(notASocket, 0);
    // dup2 puts /dev/null under the receiver's own descriptor number, so from now on every receive
    // on it fails while waits still report it ready.
    ASSERT_GE(::dup2(notASocket, socket), 0);
    ::close(notASocket);
    const auto broken = std::chrono::steady_clock::now();
    // This datagram reaches the socket kept open through `kept` and ends the wait already under
    // way; the receives that follow hit /dev/null.
    LoopbackSender(port).Send("wake up");

    // The pauses before the eighth try add up to 1 + 2 + ... + 64 ms; a loop
    // that spins would get there in microseconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return health.Read().receiveErrors >= 8; }, 10000));
    // 127 ms is 1 + 2 + 4 + 8 + 16 + 32 + 64, the doubling pauses before tries two through eight.
    EXPECT_GE(std::chrono::steady_clock::now() - broken, std::chrono::milliseconds(127));
    receiver.Deactivate(); // ends the pause at once
    EXPECT_FALSE(receiver.IsActive());
    EXPECT_EQ(health.Read().reportFailures, 0u);
    EXPECT_EQ(&receiver.Health(), &health);
    ::close(kept);
}

TEST(UdpReceiver, PortInUseIsRefusedWithTheSameMessageEachTime) {
    Received received;
    auto holder = ActiveReceiver(received);
    const std::int64_t port = holder->LocalPort();
    // Repeated, so that a second refusal on the same port gives the same text as the first.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(ActivationError("127.0.0.1", port),
                  "Could not bind socket. Address and port are already in use.");
    // Every local address overlaps the held one.
    EXPECT_EQ(ActivationError("0.0.0.0", port),
              "Could not bind socket. Address and port are already in use.");
}

TEST(UdpReceiver, OtherBindFailuresGiveTheSystemErrorNumberAndText) {
    // 192.0.2.1 is a documentation address, never assigned to this machine.
    EXPECT_EQ(ActivationError("192.0.2.1", 0), "Socket Error # " + std::to_string(EADDRNOTAVAIL) +
                                                   "\n" + std::strerror(EADDRNOTAVAIL));
    // The format is "Socket Error # N", a line break, then the system text for N.
    EXPECT_EQ(SocketErrorMessage(EACCES),
              "Socket Error # " + std::to_string(EACCES) + "\n" + std::strerror(EACCES));
    // A number the system has no text for gives nothing after the break.
    EXPECT_EQ(SocketErrorMessage(98765), "Socket Error # 98765\n");
}

TEST(UdpReceiver, RefusesBadBindingsBeforeBinding) {
    const struct {
        std::string address;
        std::int64_t port;
        std::string message;
    } cases[] = {
        {"127.0.0.1", 70000, "Port 70000 is out of range: use a port from 0 to 65535."},
        {"127.0.0.1", 65536, "Port 65536 is out of range: use a port from 0 to 65535."},
        {"127.0.0.1", -1, "Port -1 is out of range: use a port from 0 to 65535."},
        {"localhost", 0, "\"localhost\" is not an IPv4 or IPv6 address."},
        {"10.0.0.256", 0, "\"10.0.0.256\" is not an IPv4 or IPv6 address."},
        {"", 0, "\"\" is not an IPv4 or IPv6 address."},
        {"::1::2", 0, "\"::1::2\" is not an IPv4 or IPv6 address."},
        {"fe80::1%", 0, "\"fe80::1%\" is not an IPv4 or IPv6 address."},
        {"[::1", 0, "\"[::1\" is not an IPv4 or IPv6 address."},
        {"fe80::1%nosuchif0", 0,
         "\"fe80::1%nosuchif0\": this computer has no interface \"nosuchif0\"."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ActivationError(c.address, c.port), c.message) << c.address << ":" << c.port;
}

TEST(BindAddress, ReadsIPv4AndIPv6TextWithBracketsAndZones) {
    const std::array<std::uint8_t, 16> v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
    const std::array<std::uint8_t, 16> linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0,
                                                    0,    0,    0, 0, 0, 0, 0, 1};
    // The zone name "lo" should resolve to this index, while a numeric zone such as 7 is taken as
    // the scope id as it stands.
    const unsigned lo = ::if_nametoindex("lo");
    const struct {
        std::string text;
        bool ipv6, dualStack;
        std::array<std::uint8_t, 16> bytes;
        std::uint32_t scope;
    } cases[] = {
        {"0.0.0.0", false, false, {}, 0},         {"127.0.0.1", false, false, {127, 0, 0, 1}, 0},
        {kEveryLocalAddress, true, true, {}, 0},  {"[::]", true, true, {}, 0},
        {"::1", true, false, v6Loopback, 0},      {"[::1]", true, false, v6Loopback, 0},
        {"fe80::1%7", true, false, linkLocal, 7}, {"[fe80::1%lo]", true, false, linkLocal, lo},
    };
    for (const auto& c : cases) {
        const BindAddress bind = ParseBindAddress(c.text);
        EXPECT_EQ(bind.ipv6, c.ipv6) << c.text;
        EXPECT_EQ(bind.dualStack, c.dualStack) << c.text;
        EXPECT_EQ(bind.bytes, c.bytes) << c.text;
        EXPECT_EQ(bind.scopeId, c.scope) << c.text;
    }
}

// Senders over IPv6 loopback as the receiver hands them over.
class UdpReceiverIPv6 : public testing::Test {
protected:
    void SetUp() override {
        // Without ::1 the IPv6 tests can't bind, so they are skipped rather than failed.
        if (!HasIPv6Loopback())
            GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    }
    static constexpr std::array<std::uint8_t, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 0, 1};
};

TEST_F(UdpReceiverIPv6, ReceivesOnIPv6LoopbackWithTheSenderAsRfc5952Text) {
    Received received;
    auto receiver = ActiveReceiver(received, "::1");
    ASSERT_NE(receiver->LocalPort(), 0);
    LoopbackSender sender(receiver->LocalPort(), LoopbackFamily::IPv6);
    ASSERT_TRUE(sender.Send("six"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.Count() == 1; }, 10000));
    receiver->Deactivate();
    EXPECT_EQ(received.datagrams, std::vector<std::string>{"six"});
    // The sender text is the compressed form "::1".
    EXPECT_EQ(received.peers, std::vector<std::string>{"::1"});
    EXPECT_EQ(received.peerBytes, std::vector(1, kV6Loopback));
    EXPECT_EQ(received.peerIPv6, std::vector(1, true));
    EXPECT_EQ(received.peerPorts, std::vector<int>{sender.LocalPort()});
}

TEST_F(UdpReceiverIPv6, EveryAddressTakesBothFamiliesAndIPv4StaysDotted) {
    Received received;
    auto receiver = ActiveReceiver(received, kEveryLocalAddress);
    const int port = receiver->LocalPort();
    LoopbackSender v4(port), v6(port, LoopbackFamily::IPv6);
    ASSERT_TRUE(v4.Send("four"));
    // The second datagram is sent only after the first arrives, since datagrams from two sockets
    // have no order between them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.Count() == 1; }, 10000));
    ASSERT_TRUE(v6.Send("six"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.Count() == 2; }, 10000));
    receiver->Deactivate();
    EXPECT_EQ(received.datagrams, (std::vector<std::string>{"four", "six"}));
    // Never "::ffff:127.0.0.1": an IPv4 exporter looks as it does on 0.0.0.0.
    EXPECT_EQ(received.peers, (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(received.peerBytes,
              (std::vector<std::array<std::uint8_t, 16>>{{127, 0, 0, 1}, kV6Loopback}));
    EXPECT_EQ(received.peerIPv6, (std::vector<bool>{false, true}));
}

TEST_F(UdpReceiverIPv6, IPv6BindFailuresGiveTheMessagesIPv4Gets) {
    Received received;
    auto holder = ActiveReceiver(received, "::1");
    const std::int64_t port = holder->LocalPort();
    const std::string inUse = "Could not bind socket. Address and port are already in use.";
    EXPECT_EQ(ActivationError("::1", port), inUse);
    EXPECT_EQ(ActivationError(kEveryLocalAddress, port), inUse);
    // Only ::1 is held: IPv4 loopback on the same port is another socket.
    EXPECT_EQ(ActivationError("127.0.0.1", port), "(activated)");
    // 2001:db8::/32 is for documentation, never assigned to this machine.
    const std::string notHere =
        "Socket Error # " + std::to_string(EADDRNOTAVAIL) + "\n" + std::strerror(EADDRNOTAVAIL);
    EXPECT_EQ(ActivationError("2001:db8::1", 0), notHere);
    // No link-local address fe80::1 exists on lo, so binding it fails with EADDRNOTAVAIL, just
    // like the documentation address.
    EXPECT_EQ(ActivationError("fe80::1%lo", 0), notHere);
}

TEST(UdpReceiver, PortCanBeBoundAgainRightAfterDeactivation) {
    Received received;
    auto first = ActiveReceiver(received);
    const int port = first->LocalPort();
    LoopbackSender sender(port);
    ASSERT_TRUE(sender.Send("x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.Count() == 1; }, 10000));
    first->Deactivate();

    UdpReceiver second("127.0.0.1", port, [&received](auto bytes, const auto& sender) {
        received.Add(bytes, sender);
    });
    // Binding the same port without an exception shows that Deactivate released it before
    // returning.
    ASSERT_NO_THROW(second.Activate());
    EXPECT_EQ(second.LocalPort(), port);
    ASSERT_TRUE(sender.Send("y"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.Count() == 2; }, 10000));
    EXPECT_EQ(received.datagrams.back(), "y");
}

TEST(UdpReceiver, ActivateTwiceKeepsOneListenerAndDeactivateTwiceIsHarmless) {
    Received received;
    auto receiver = ActiveReceiver(received);
    const int port = receiver->LocalPort();
    // A second Activate on an active receiver keeps its socket and port; no second listener
    // appears.
    receiver->Activate();
    EXPECT_EQ(receiver->LocalPort(), port);
    receiver->Deactivate();
    // A second Deactivate on an inactive receiver has no effect and doesn't throw.
    receiver->Deactivate();
    EXPECT_FALSE(receiver->IsActive());
    // A failed receiver can be activated later, once the port is free.
    receiver->Activate();
    EXPECT_TRUE(receiver->IsActive());
}

} // namespace
