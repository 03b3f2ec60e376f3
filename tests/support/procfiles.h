// Test helpers that look at this process's own files and sockets through
// /proc, to watch them or to break them on purpose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

// The descriptor whose /proc/self/fd link names a target `matches` accepts;
// -1 when there is none.
inline int OwnDescriptorWhere(const std::function<bool(const std::string& target)>& matches) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && matches(target.string()))
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// A UDP socket bound to 127.0.0.1 as /proc/net/udp lists it.
struct LoopbackUdpSocket {
    unsigned long long inode = 0;
    // Bytes of datagrams waiting to be received.
    unsigned long long queuedBytes = 0;
    // Datagrams the kernel dropped for this socket alone.
    unsigned long long drops = 0;
};

inline std::optional<LoopbackUdpSocket> FindLoopbackUdpSocket(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, ref,
            pointer;
        LoopbackUdpSocket socket;
        if (!(fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >>
              uid >> timeout >> socket.inode >> ref >> pointer >> socket.drops))
            continue;
        if (address != local)
            continue;
        socket.queuedBytes = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
        return socket;
    }
    return std::nullopt;
}

// This process's descriptor of the UDP socket bound to 127.0.0.1:port; -1
// when there is none.
inline int LoopbackUdpDescriptor(int port) {
    const std::optional<LoopbackUdpSocket> socket = FindLoopbackUdpSocket(port);
    if (!socket)
        return -1;
    const std::string name = "socket:[" + std::to_string(socket->inode) + "]";
    return OwnDescriptorWhere([&name](const std::string& target) { return target == name; });
}
