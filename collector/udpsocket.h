// One IPv4 or IPv6 UDP socket that receives datagrams in batches, plus a wake-up
// handle so another thread can end a wait at once. Every operating system
// call of the collector lives in udpsocket_posix.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Where a datagram came from: the sender's address as text (dotted IPv4, or
// IPv6 as RFC 5952 writes it) and as the bytes the socket gave (network
// order; IPv4 fills the first four), so that neither has to be made from the
// other again, and its port. An IPv4 sender on a dual-stack socket is IPv4
// here, never an IPv4-mapped IPv6 address.
struct DatagramSender {
    std::string_view address;
    std::array<std::uint8_t, 16> addressBytes{};
    bool ipv6 = false;
    std::uint16_t port = 0;
};

class UdpSocket {
public:
    // Longest datagram that is reported: the most a UDP datagram can carry
    // (an IPFIX message may be that long). A longer one is dropped whole.
    static constexpr std::size_t kMaxDatagramBytes = 65535;
    // Receive buffer asked of the kernel, so that bursts are not dropped.
    static constexpr int kRequestedReceiveBufferBytes = 8 * 1024 * 1024;

    using DatagramCallback =
        std::function<void(std::span<const std::uint8_t> datagram, const DatagramSender& sender)>;

    enum class WaitResult { Readable, TimedOut, Woken };

    // Opens the wake-up handle; Bind opens the socket of the address's
    // family. Throws std::runtime_error("Cannot allocate socket.").
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Opens the socket and binds it to an address as ParseBindAddress reads
    // it ("0.0.0.0" every IPv4 address, kEveryLocalAddress every IPv4 and
    // IPv6 one) and a port (0 lets the system choose). Never asks for
    // address reuse. Once only. Throws std::runtime_error with the message
    // meant for the user.
    void Bind(const std::string& address, std::uint16_t port);

    // Port the socket is bound to, 0 before Bind.
    std::uint16_t LocalPort() const;

    // Receive buffer size the kernel granted.
    int ReceiveBufferBytes() const;

    // Datagrams the kernel dropped for this socket since it was opened,
    // because its receive buffer was full: the counter that arrives with the
    // received datagrams, so it is as new as the last receive. -1 where the
    // system does not report it. Safe from any thread.
    long long DroppedDatagrams() const;

    // Waits at most timeoutMs for a datagram or for Wake().
    WaitResult Wait(int timeoutMs);
    // Waits at most timeoutMs for Wake() alone; true when woken.
    bool WaitForWake(int timeoutMs);

    // Takes the datagrams that are waiting now, up to one batch, without
    // blocking, and calls onDatagram for each (in arrival order) except
    // those longer than kMaxDatagramBytes. Returns how many datagrams were
    // taken from the socket, dropped ones included.
    // Throws std::runtime_error when the receive fails.
    std::size_t ReceiveWaiting(const DatagramCallback& onDatagram);

    // Most datagrams one ReceiveWaiting call takes.
    static constexpr std::size_t kBatchSize = 64;

    // Makes the current and every later Wait return Woken. Safe from any thread.
    void Wake();

private:
    struct Buffers;
    // Opens socket_ (left -1 on failure, errno set) with its options.
    void Open(int family);
    int socket_ = -1;
    int wakeEvent_ = -1;
    std::unique_ptr<Buffers> buffers_;
    bool reportsDrops_ = false;
    std::atomic<std::uint32_t> dropped_{0};
};

// The text of a failed bind: "Socket Error # <number>\n<description>".
std::string SocketErrorMessage(int errorNumber);
