// Test helpers for UDP on 127.0.0.1: a socket that holds a port, sending a
// datagram, and NetFlow v5 datagrams built byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

// Binds a UDP socket to 127.0.0.1:port (0: a free port of the system's
// choice) and keeps it until destroyed; Bound() tells whether that worked.
class LoopbackPort {
public:
    explicit LoopbackPort(int port = 0) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0)
            throw std::runtime_error("test: no socket");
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

private:
    int socket_ = -1;
    bool bound_ = false;
    int port_ = 0;
};

// A port that was free a moment ago.
inline int FreeLoopbackPort() {
    return LoopbackPort().Port();
}

inline bool SendToLoopback(int port, const std::vector<std::uint8_t>& bytes) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto sent = ::sendto(s, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    ::close(s);
    return sent == static_cast<ssize_t>(bytes.size());
}

struct V5Flow {
    std::uint8_t src[4];
    std::uint16_t srcPort;
    std::uint8_t dst[4];
    std::uint16_t dstPort;
    std::uint32_t octets;
    std::uint32_t first;
    std::uint32_t last;
};

// A NetFlow v5 datagram: the 24-byte header, then 48 bytes per flow.
inline std::vector<std::uint8_t> V5Datagram(std::uint32_t uptime,
                                            const std::vector<V5Flow>& flows) {
    std::vector<std::uint8_t> out;
    auto put16 = [&out](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    };
    auto put32 = [&put16](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v >> 16));
        put16(static_cast<std::uint16_t>(v));
    };
    put16(5);
    put16(static_cast<std::uint16_t>(flows.size()));
    put32(uptime);
    put32(0); // unix_secs
    put32(0); // unix_nsecs
    put32(0); // flow_sequence
    put32(0); // engine type and id, sampling
    for (const V5Flow& flow : flows) {
        out.insert(out.end(), flow.src, flow.src + 4);
        out.insert(out.end(), flow.dst, flow.dst + 4);
        put32(0); // nexthop
        put32(0); // input and output interface
        put32(1); // packets
        put32(flow.octets);
        put32(flow.first);
        put32(flow.last);
        put16(flow.srcPort);
        put16(flow.dstPort);
        put32(0x00000600); // pad, tcp flags, protocol 6, tos
        put32(0);          // source and destination AS
        put32(0);          // masks and pad
    }
    return out;
}
