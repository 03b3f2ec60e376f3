#include "collector/udpsender.h"

#include "collector/udpsocket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What one message of a run may carry: the kernel's limits on segments
// (UDP_MAX_SEGMENTS since Linux 4.18) and on one IPv4 datagram's payload.
constexpr std::size_t kMostSegments = 64;
constexpr std::size_t kMostRunBytes = 65507;
constexpr std::size_t kUdpHeaderBytes = 8;

// The longest segment the system cuts runs into for a connected socket: the
// path's MTU less the headers; 0 when it cannot segment.
std::size_t SegmentLimit(int socket, int family) {
    int segment = 0;
    socklen_t length = sizeof(segment);
    if (::getsockopt(socket, SOL_UDP, UDP_SEGMENT, &segment, &length) != 0)
        return 0;
    const bool v6 = family == AF_INET6;
    int mtu = 0;
    length = sizeof(mtu);
    if (::getsockopt(socket, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MTU : IP_MTU, &mtu,
                     &length) != 0)
        return 0;
    const std::size_t headers = (v6 ? 40 : 20) + kUdpHeaderBytes;
    return std::size_t(mtu) > headers ? std::size_t(mtu) - headers : 0;
}

} // namespace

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
    int family = AF_UNSPEC;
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
        family = a->ai_family;
    }
    ::freeaddrinfo(found);
    if (socket_ < 0)
        throw std::runtime_error("Cannot send to " + target.Text() + ": " +
                                 SendErrorText(lastError));
    // Whatever is granted is fine.
    int size = kRequestedSendBufferBytes;
    if (::setsockopt(socket_, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0)
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    longestSegment_ = SegmentLimit(socket_, family);
}

UdpSender::~UdpSender() {
    ::close(socket_);
}

// The headers of up to kMostPerCall datagrams for one sendmmsg. A run of
// datagrams of one length (the last may be shorter) goes as one message that
// the system cuts into those datagrams again (UDP_SEGMENT): it goes through
// the sending half of the system's network stack as one, and the target
// still gets each datagram on its own, unchanged and in order.
struct UdpSender::Outgoing {
    static constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(std::uint16_t));

    std::array<iovec, kMostPerCall> parts;
    std::array<mmsghdr, kMostPerCall> messages;
    alignas(cmsghdr) unsigned char control[kMostPerCall][kControlBytes];
    // How many datagrams messages 0 to k hold together.
    std::array<std::size_t, kMostPerCall> ends;
    std::size_t count = 0; // messages

    // The datagrams of the messages before `message`.
    std::size_t DatagramsBefore(std::size_t message) const {
        return message == 0 ? 0 : ends[message - 1];
    }
    bool IsRun(std::size_t message) const { return messages[message].msg_hdr.msg_iovlen > 1; }

    // Readies the first datagrams, up to kMostPerCall; runs only of
    // datagrams no longer than `longestSegment` (0: none).
    void Prepare(std::span<const std::span<const std::uint8_t>> datagrams,
                 std::size_t longestSegment) {
        const std::size_t total = std::min(kMostPerCall, datagrams.size());
        for (std::size_t i = 0; i < total; ++i)
            parts[i] = {const_cast<std::uint8_t*>(datagrams[i].data()), datagrams[i].size()};
        count = 0;
        for (std::size_t first = 0; first < total;) {
            const std::size_t size = datagrams[first].size();
            std::size_t end = first + 1;
            if (size > 0 && size <= longestSegment) {
                std::size_t bytes = size;
                const auto fits = [&](std::size_t next) {
                    return end - first < kMostSegments && next > 0 && bytes + next <= kMostRunBytes;
                };
                while (end < total && datagrams[end].size() == size && fits(size)) {
                    bytes += size;
                    ++end;
                }
                // A shorter one may end the run: the system's last segment.
                if (end < total && datagrams[end].size() < size && fits(datagrams[end].size()))
                    ++end;
            }
            mmsghdr& message = messages[count];
            message = {};
            message.msg_hdr.msg_iov = &parts[first];
            message.msg_hdr.msg_iovlen = end - first;
            if (end - first > 1) {
                message.msg_hdr.msg_control = control[count];
                message.msg_hdr.msg_controllen = kControlBytes;
                cmsghdr* c = CMSG_FIRSTHDR(&message.msg_hdr);
                c->cmsg_level = SOL_UDP;
                c->cmsg_type = UDP_SEGMENT;
                c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
                const auto segment = std::uint16_t(size);
                std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
            }
            ends[count++] = end;
            first = end;
        }
    }
};

int UdpSender::SendAlone(const Outgoing& out, std::size_t index, int flags) {
    while (::sendmsg(socket_, &out.messages[index].msg_hdr, flags) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

bool UdpSender::RefusesRuns(const Outgoing& out, std::size_t index, int error) {
    // A route through IPsec (EIO), a smaller MTU than at the start (EINVAL,
    // EMSGSIZE), a system without it: such a run goes again as datagrams.
    const bool refused = out.IsRun(index) && (error == EIO || error == EINVAL ||
                                              error == EMSGSIZE || error == EOPNOTSUPP);
    if (refused)
        longestSegment_ = 0;
    return refused;
}

UdpSender::Sent UdpSender::SendNow(std::span<const std::span<const std::uint8_t>> datagrams) {
    Outgoing out;
    out.Prepare(datagrams, longestSegment_);
    if (out.count == 0)
        return {};
    int done = 0;
    do {
        done = ::sendmmsg(socket_, out.messages.data(), unsigned(out.count), MSG_DONTWAIT);
    } while (done < 0 && errno == EINTR);
    const std::size_t messages = done < 0 ? 0 : std::size_t(done);
    Sent sent{out.DatagramsBefore(messages), 0};
    if (messages == out.count) {
        // A target's refusal of a run (a port unreachable for its datagrams)
        // would be met only by the next call, a batch later or never after
        // the last: asked now, a refusal counts the last run as not sent.
        if (out.IsRun(out.count - 1))
            if (const int error = TakePendingError(); error != 0)
                return {out.DatagramsBefore(out.count - 1), error};
        return sent;
    }
    // Sent alone, it tells the reason. Or it goes (the call that stopped
    // used up an unreachable target's refusal of an earlier one): a refusal
    // of this one, which may be known at once, is the reason for the rest.
    const int error = done < 0 ? errno : SendAlone(out, messages, MSG_DONTWAIT);
    if (error == 0) {
        sent.datagrams = out.ends[messages];
        if (messages + 1 < out.count) {
            socklen_t length = sizeof(sent.error);
            if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &sent.error, &length) != 0)
                sent.error = 0;
        }
        return sent;
    }
    if (RefusesRuns(out, messages, error)) {
        // Once in the sender's life: the rest again, one by one.
        const Sent rest = SendNow(datagrams.subspan(
            sent.datagrams, std::min(kMostPerCall, datagrams.size()) - sent.datagrams));
        return {sent.datagrams + rest.datagrams, rest.error};
    }
    sent.error = error;
    return sent;
}

int UdpSender::TakePendingError() {
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return 0;
    return error;
}

int UdpSender::Send(std::span<const std::uint8_t> datagram) {
    while (::send(socket_, datagram.data(), datagram.size(), 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

UdpSender::Sent UdpSender::SendAll(std::span<const std::span<const std::uint8_t>> datagrams) {
    Outgoing out;
    Sent sent;
    while (sent.datagrams < datagrams.size()) {
        const std::size_t base = sent.datagrams;
        out.Prepare(datagrams.subspan(base), longestSegment_);
        const int done = ::sendmmsg(socket_, out.messages.data(), unsigned(out.count), 0);
        if (done < 0 && errno == EINTR)
            continue;
        const std::size_t messages = done < 0 ? 0 : std::size_t(done);
        sent.datagrams = base + out.DatagramsBefore(messages);
        if (messages == out.count)
            continue;
        // The system drops the error of a call that sent some (an unreachable
        // target's, for one); sending the next alone tells it.
        const int error = done < 0 ? errno : SendAlone(out, messages, 0);
        if (error == 0) {
            sent.datagrams = base + out.ends[messages];
            continue;
        }
        if (RefusesRuns(out, messages, error))
            continue;
        sent.error = error;
        return sent;
    }
    return sent;
}

std::string SendErrorText(int errorNumber) {
    std::string text = SocketErrorMessage(errorNumber);
    if (const std::size_t end = text.find('\n'); end != std::string::npos)
        text[end] = ' ';
    return text;
}
