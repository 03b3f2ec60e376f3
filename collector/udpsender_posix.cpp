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

namespace {

// Readies the headers of up to UdpSender::kMostPerCall datagrams for sendmmsg
// on a connected socket; returns how many.
std::size_t Prepare(std::span<const std::span<const std::uint8_t>> datagrams,
                    std::array<iovec, UdpSender::kMostPerCall>& parts,
                    std::array<mmsghdr, UdpSender::kMostPerCall>& messages) {
    const std::size_t count = std::min(UdpSender::kMostPerCall, datagrams.size());
    for (std::size_t i = 0; i < count; ++i) {
        parts[i] = {const_cast<std::uint8_t*>(datagrams[i].data()), datagrams[i].size()};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    return count;
}

} // namespace

UdpSender::Sent UdpSender::SendNow(std::span<const std::span<const std::uint8_t>> datagrams) {
    std::array<iovec, kMostPerCall> parts;
    std::array<mmsghdr, kMostPerCall> messages;
    const std::size_t count = Prepare(datagrams, parts, messages);
    if (count == 0)
        return {};
    int done = 0;
    do {
        done = ::sendmmsg(socket_, messages.data(), unsigned(count), MSG_DONTWAIT);
    } while (done < 0 && errno == EINTR);
    if (done < 0)
        return {0, errno};
    Sent sent{std::size_t(done), 0};
    if (sent.datagrams == count)
        return sent;
    // Sent alone, it tells the reason. Or it goes (the call that stopped
    // used up an unreachable target's refusal of an earlier one): a refusal
    // of this one, which may be known at once, is the reason for the rest.
    const std::span<const std::uint8_t> next = datagrams[sent.datagrams];
    if (::send(socket_, next.data(), next.size(), MSG_DONTWAIT) < 0) {
        sent.error = errno;
        return sent;
    }
    if (++sent.datagrams < count) {
        socklen_t length = sizeof(sent.error);
        if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &sent.error, &length) != 0)
            sent.error = 0;
    }
    return sent;
}

int UdpSender::Send(std::span<const std::uint8_t> datagram) {
    while (::send(socket_, datagram.data(), datagram.size(), 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

UdpSender::Sent UdpSender::SendAll(std::span<const std::span<const std::uint8_t>> datagrams) {
    std::array<iovec, kMostPerCall> parts;
    std::array<mmsghdr, kMostPerCall> messages;
    Sent sent;
    while (sent.datagrams < datagrams.size()) {
        const std::size_t count = Prepare(datagrams.subspan(sent.datagrams), parts, messages);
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
