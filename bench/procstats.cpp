/*
 * Reads kernel figures for the benchmarks from /proc and from socket calls: UDP receive-buffer
 * drops summed over IPv4 and IPv6, resident memory, the receive buffer of a UDP socket bound to a
 * port, and the calling thread's processor time. Each function stands alone and keeps no state,
 * and each turns failure into -1 or 0.
 */
#include "procstats.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// IPv6's count, in its own file: one "name value" line per counter.
std::int64_t Udp6RcvbufErrors() {
    // Tokens are read two at a time, so each name is paired with the value after it; a missing
    // file fails the first read and falls through to 0.
    std::ifstream snmp6("/proc/net/snmp6");
    std::string name, value;
    while (snmp6 >> name >> value) {
        if (name == "Udp6RcvbufErrors")
            return std::strtoll(value.c_str(), nullptr, 10);
    }
    return 0; // no IPv6: nothing dropped there
}

std::int64_t Udp4RcvbufErrors() {
    // Two "Udp:" lines: the field names, then the values.
    std::ifstream snmp("/proc/net/snmp");
    std::string line, names;
    while (std::getline(snmp, line)) {
        // The space after the colon keeps out UdpLite lines, which also begin with Udp.
        if (!line.starts_with("Udp: "))
            continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        // Names and values are walked in step, so the counter's position among the names picks its
        // value.
        std::istringstream nameFields(names), valueFields(line);
        std::string name, value;
        while (nameFields >> name && valueFields >> value) {
            if (name == "RcvbufErrors")
                return std::strtoll(value.c_str(), nullptr, 10);
        }
        // -1 when the values line lacks the field or no Udp lines exist, so callers can tell
        // unreadable from zero.
        return -1;
    }
    return -1;
}

} // namespace

std::int64_t UdpRcvbufErrors() {
    const std::int64_t v4 = Udp4RcvbufErrors();
    // An unreadable IPv4 count is returned alone as -1; otherwise the IPv6 count is added, e.g. 12
    // and 3 give 15.
    return v4 < 0 ? v4 : v4 + Udp6RcvbufErrors();
}

std::int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return -1;
    // The second statm field counts resident pages, so 2,000 pages of 4,096 bytes give 8,192,000
    // bytes.
    return resident * sysconf(_SC_PAGESIZE);
}

int UdpReceiveBufferOfPort(int port) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return 0;
    // Descriptor numbers are gathered first and probed only after closedir, so the directory's own
    // listed descriptor is closed by then and skipped when its SO_TYPE query fails.
    std::vector<int> candidates;
    while (dirent* entry = readdir(fds)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
            candidates.push_back(static_cast<int>(fd));
    }
    closedir(fds);
    for (int fd : candidates) {
        int type = 0;
        socklen_t length = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM)
            continue;
        // Either family: the port sits at the same place in both addresses.
        sockaddr_in6 address{};
        length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            (address.sin6_family != AF_INET && address.sin6_family != AF_INET6) ||
            ntohs(address.sin6_port) != port)
            continue;
        int size = 0;
        length = sizeof size;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0)
            return size;
    }
    return 0;
}

double ThisThreadCpuSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return 0;
    auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + t.tv_usec / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
