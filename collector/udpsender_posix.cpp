#include "collector/udpsender.h"

#include "collector/udpsocket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <netdb.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

UdpSender::UdpSender(const Endpoint& target) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(target.port);
    if (const int error = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
        error != 0)
        throw std::runtime_error("Cannot find " + target.Text() + ": " + ::gai_strerror(error));
    int lastError = 0;
    for (const addrinfo* a = found; a != nullptr && socket_ < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            lastError = errno;
            continue;
        }
        if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            lastError = errno;
            ::close(s);
            continue;
        }
        socket_ = s;
    }
    ::freeaddrinfo(found);
    if (socket_ < 0)
        throw std::runtime_error("Cannot send to " + target.Text() + ": " +
                                 SendErrorText(lastError));
    // Whatever is granted is fine.
    int size = kRequestedSendBufferBytes;
    if (::setsockopt(socket_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0)
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
}

UdpSender::~UdpSender() {
    ::close(socket_);
}

int UdpSender::SendNow(std::span<const std::uint8_t> datagram) {
    if (::send(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0)
        return 0;
    return errno;
}

int UdpSender::Send(std::span<const std::uint8_t> datagram) {
    while (::send(socket_, datagram.data(), datagram.size(), 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

UdpSender::Sent UdpSender::SendAll(std::span<const std::span<const std::uint8_t>> datagrams) {
    constexpr std::size_t kMostPerCall = 64;
    std::array<iovec, kMostPerCall> parts{};
    std::array<mmsghdr, kMostPerCall> messages{};
    Sent sent;
    while (sent.datagrams < datagrams.size()) {
        const std::size_t count = std::min(kMostPerCall, datagrams.size() - sent.datagrams);
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<const std::uint8_t> d = datagrams[sent.datagrams + i];
            parts[i] = {const_cast<std::uint8_t*>(d.data()), d.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int done = ::sendmmsg(socket_, messages.data(), unsigned(count), 0);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            sent.error = errno;
            return sent;
        }
        sent.datagrams += std::size_t(done);
        // The system drops the error of a call that sent some (an unreachable
        // target's, for one); sending the next alone tells it.
        if (std::size_t(done) < count) {
            if ((sent.error = Send(datagrams[sent.datagrams])) != 0)
                return sent;
            ++sent.datagrams;
        }
    }
    return sent;
}

std::string SendErrorText(int errorNumber) {
    std::string text = SocketErrorMessage(errorNumber);
    if (const std::size_t end = text.find('\n'); end != std::string::npos)
        text[end] = ' ';
    return text;
}
