// Test helpers for UDP on 127.0.0.1 and ::1: a socket that holds a port, and
// a sender.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

// Binds a UDP socket to 127.0.0.1:port (0: a free port of the system's
// choice) and keeps it until destroyed; Bound() tells whether that worked.
// A test that reads what arrives asks for a receive buffer (as large as the
// system grants) so that bursts wait there.
class LoopbackPort {
public:
    explicit LoopbackPort(int port = 0, int receiveBufferBytes = 0) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0)
            throw std::runtime_error("test: no socket");
        if (receiveBufferBytes > 0 &&
            ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes,
                         sizeof(receiveBufferBytes)) != 0)
            ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                         sizeof(receiveBufferBytes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        socklen_t length = sizeof(address);
        if (bound_ && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackPort() { ::close(socket_); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    bool Bound() const { return bound_; }
    int Port() const { return port_; }
    int Socket() const { return socket_; }

private:
    int socket_ = -1;
    bool bound_ = false;
    int port_ = 0;
};

// A port that was free a moment ago.
inline int FreeLoopbackPort() {
    return LoopbackPort().Port();
}

// Whether this machine can bind ::1: IPv6 tests skip without it.
inline bool HasIPv6Loopback() {
    const int s = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(s);
    return bound;
}

enum class LoopbackFamily { IPv4, IPv6 };

// Sends datagrams to a port on 127.0.0.1 (or ::1), with a send buffer large
// enough for a burst of them.
class LoopbackSender {
public:
    explicit LoopbackSender(int port, LoopbackFamily family = LoopbackFamily::IPv4) {
        const bool v6 = family == LoopbackFamily::IPv6;
        socket_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0)
            throw std::runtime_error("test sender: no socket");
        int size = 8 * 1024 * 1024;
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        if (v6) {
            auto& target = reinterpret_cast<sockaddr_in6&>(target_);
            target.sin6_family = AF_INET6;
            target.sin6_port = htons(static_cast<std::uint16_t>(port));
            target.sin6_addr = in6addr_loopback;
            targetLength_ = sizeof(sockaddr_in6);
        } else {
            auto& target = reinterpret_cast<sockaddr_in&>(target_);
            target.sin_family = AF_INET;
            target.sin_port = htons(static_cast<std::uint16_t>(port));
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            targetLength_ = sizeof(sockaddr_in);
        }
    }
    ~LoopbackSender() { ::close(socket_); }
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;

    // True when the whole datagram went out.
    bool Send(std::span<const std::uint8_t> bytes) {
        const auto sent = ::sendto(socket_, bytes.data(), bytes.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&target_), targetLength_);
        return sent == static_cast<ssize_t>(bytes.size());
    }
    bool Send(const std::vector<std::uint8_t>& bytes) { return Send(std::span(bytes)); }
    bool Send(std::string_view text) {
        return Send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    // The port the sender sends from (once it has sent).
    int LocalPort() const {
        sockaddr_in6 local{}; // the port is at the same place in both families
        socklen_t length = sizeof(local);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin6_port);
    }

private:
    int socket_ = -1;
    sockaddr_storage target_{};
    socklen_t targetLength_ = 0;
};
