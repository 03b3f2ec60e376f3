// Test helper: sends UDP datagrams to a port on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <span>
#include <stdexcept>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

// Owns one datagram socket; copying is deleted so that exactly one destructor closes the
// descriptor.
class LoopbackSender {
public:
    // Makes an unconnected IPv4 datagram socket and fills in the fixed loopback destination. It
    // throws std::runtime_error when no socket can be had.
    explicit LoopbackSender(int port) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0)
            throw std::runtime_error("test sender: no socket");
        // An 8 MiB send buffer lets a burst of large datagrams queue up rather than fail. Whatever
        // size the kernel grants is kept as it is.
        int size = 8 * 1024 * 1024;
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        target_.sin_family = AF_INET;
        target_.sin_port = htons(static_cast<std::uint16_t>(port));
        target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~LoopbackSender() { ::close(socket_); }
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;

    // True when the whole datagram went out.
    bool Send(std::span<const std::uint8_t> bytes) {
        const auto sent = ::sendto(socket_, bytes.data(), bytes.size(), 0,
                                   reinterpret_cast<const sockaddr*>(&target_), sizeof(target_));
        // A datagram counts as sent only when every byte went out; an error's -1 never matches. An
        // empty datagram sends 0 of 0 bytes and counts.
        return sent == static_cast<ssize_t>(bytes.size());
    }
    bool Send(std::string_view text) {
        return Send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }

    // The port the sender sends from (once it has sent).
    int LocalPort() const {
        // Until the first send the socket is unbound, so this reads port 0; the kernel picks the
        // port at the first sendto.
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

private:
    int socket_ = -1;
    sockaddr_in target_{};
};
