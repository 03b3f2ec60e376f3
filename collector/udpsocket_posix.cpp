#include "collector/udpsocket.h"

#include "collector/bindaddress.h"
#include "report/flowtext.h"
#include "report/ipv4text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

std::string ErrorDescription(int errorNumber) {
    std::string text = std::generic_category().message(errorNumber);
    // The C library names numbers it does not know "Unknown error N"; such
    // a number has no description of its own.
    if (text.starts_with("Unknown error"))
        return {};
    return text;
}

} // namespace

std::string SocketErrorMessage(int errorNumber) {
    return "Socket Error # " + std::to_string(errorNumber) + "\n" + ErrorDescription(errorNumber);
}

// One batch of datagrams of the longest size: 64 x 64 KiB, 4 MiB a socket.
struct UdpSocket::Buffers {
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kBatchSize * kMaxDatagramBytes);
    mmsghdr headers[kBatchSize]{};
    iovec vectors[kBatchSize]{};
    sockaddr_in6 peers[kBatchSize]{}; // room for either family
    // Room for the drop counter that comes with each datagram.
    static constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(std::uint32_t));
    alignas(cmsghdr) unsigned char control[kBatchSize][kControlBytes]{};

    // recvmmsg overwrites the lengths, so every call starts from here.
    void Reset() {
        for (std::size_t i = 0; i < kBatchSize; ++i) {
            vectors[i] = {data.data() + i * kMaxDatagramBytes, kMaxDatagramBytes};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_name = &peers[i];
            headers[i].msg_hdr.msg_namelen = sizeof(peers[i]);
            headers[i].msg_hdr.msg_control = control[i];
            headers[i].msg_hdr.msg_controllen = kControlBytes;
        }
    }
};

UdpSocket::UdpSocket() {
    wakeEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeEvent_ < 0)
        throw std::runtime_error("Cannot allocate socket.");
    buffers_ = std::make_unique<Buffers>();
}

UdpSocket::~UdpSocket() {
    ::close(wakeEvent_);
    if (socket_ >= 0)
        ::close(socket_);
}

void UdpSocket::Open(int family) {
    socket_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket_ < 0)
        return;
    // Ask for a large buffer; privileged processes may exceed the system's
    // cap. Whatever is granted is fine, so failures are ignored.
    int size = kRequestedReceiveBufferBytes;
    if (::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    // Every datagram then carries the socket's count of drops so far.
    const int on = 1;
    reportsDrops_ = ::setsockopt(socket_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on)) == 0;
}

void UdpSocket::Bind(const std::string& address, std::uint16_t port) {
    const BindAddress bind = ParseBindAddress(address);
    if (socket_ >= 0)
        throw std::runtime_error("The socket is bound already.");
    int result = -1;
    Open(bind.ipv6 ? AF_INET6 : AF_INET);
    if (socket_ < 0 && bind.dualStack && errno == EAFNOSUPPORT) {
        // A system without IPv6 still has every IPv4 address.
        Open(AF_INET);
        if (socket_ >= 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(port);
            result = ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
        }
    } else if (socket_ >= 0 && bind.ipv6) {
        // Explicit either way: the system's default (bindv6only) varies.
        const int v6Only = bind.dualStack ? 0 : 1;
        ::setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof(v6Only));
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_port = htons(port);
        local.sin6_scope_id = bind.scopeId;
        std::memcpy(&local.sin6_addr, bind.bytes.data(), 16);
        result = ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    } else if (socket_ >= 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        std::memcpy(&local.sin_addr, bind.bytes.data(), 4);
        result = ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    }
    if (socket_ < 0)
        throw std::runtime_error("Cannot allocate socket.");
    if (result == 0)
        return;
    const int error = errno;
    ::close(socket_);
    socket_ = -1;
    if (error == EADDRINUSE)
        throw std::runtime_error("Could not bind socket. Address and port are already in use.");
    throw std::runtime_error(SocketErrorMessage(error));
}

std::uint16_t UdpSocket::LocalPort() const {
    // The port sits at the same place in both families' addresses.
    sockaddr_in6 local{};
    socklen_t length = sizeof(local);
    if (socket_ < 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin6_port);
}

int UdpSocket::ReceiveBufferBytes() const {
    int size = 0;
    socklen_t length = sizeof(size);
    if (::getsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0)
        return 0;
    return size;
}

long long UdpSocket::DroppedDatagrams() const {
    return reportsDrops_ ? static_cast<long long>(dropped_.load(std::memory_order_relaxed)) : -1;
}

UdpSocket::WaitResult UdpSocket::Wait(int timeoutMs) {
    pollfd fds[2] = {{wakeEvent_, POLLIN, 0}, {socket_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR)
            return WaitResult::TimedOut;
        throw std::runtime_error(SocketErrorMessage(errno));
    }
    if (fds[0].revents != 0)
        return WaitResult::Woken;
    if (fds[1].revents != 0)
        return WaitResult::Readable;
    return WaitResult::TimedOut;
}

bool UdpSocket::WaitForWake(int timeoutMs) {
    pollfd wake = {wakeEvent_, POLLIN, 0};
    return ::poll(&wake, 1, timeoutMs) > 0;
}

namespace {

// The sender of one datagram, its text written into `text` (48 bytes).
DatagramSender Sender(const sockaddr_in6& peer, char* text) {
    DatagramSender sender;
    sender.port = ntohs(peer.sin6_port);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&peer.sin6_addr);
    if (peer.sin6_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        std::memcpy(sender.addressBytes.data(), &v4.sin_addr, 4);
    } else if (IN6_IS_ADDR_V4MAPPED(&peer.sin6_addr)) {
        // An IPv4 sender on the dual-stack socket stays the IPv4 sender it is.
        std::memcpy(sender.addressBytes.data(), bytes + 12, 4);
    } else {
        std::memcpy(sender.addressBytes.data(), bytes, 16);
        sender.ipv6 = true;
        sender.address = std::string_view(text, WriteIPv6(text, bytes));
        return sender;
    }
    std::uint32_t wire = 0;
    std::memcpy(&wire, sender.addressBytes.data(), 4);
    sender.address = std::string_view(text, WriteIPv4(text, wire));
    return sender;
}

} // namespace

std::size_t UdpSocket::ReceiveWaiting(const DatagramCallback& onDatagram) {
    Buffers& b = *buffers_;
    b.Reset();
    const int received = ::recvmmsg(socket_, b.headers, kBatchSize, MSG_DONTWAIT, nullptr);
    if (received < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        throw std::runtime_error(SocketErrorMessage(errno));
    }
    for (int i = 0; i < received; ++i) {
        msghdr& header = b.headers[i].msg_hdr;
        // The counter is cumulative, so the last one seen is the total. The
        // kernel leaves it out while nothing has been dropped.
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t dropped = 0;
                std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                dropped_.store(dropped, std::memory_order_relaxed);
            }
        }
        // A datagram longer than the buffer arrives cut off; it is not reported.
        if ((header.msg_flags & MSG_TRUNC) != 0)
            continue;
        char peer[48];
        DatagramSender sender = Sender(b.peers[i], peer);
        onDatagram({b.data.data() + i * kMaxDatagramBytes, b.headers[i].msg_len}, sender);
    }
    return static_cast<std::size_t>(received);
}

void UdpSocket::Wake() {
    const std::uint64_t one = 1;
    // Only fails when the counter is saturated, which still wakes.
    [[maybe_unused]] auto written = ::write(wakeEvent_, &one, sizeof(one));
}
