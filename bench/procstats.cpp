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

std::int64_t UdpRcvbufErrors() {
    // Two "Udp:" lines: the field names, then the values.
    std::ifstream snmp("/proc/net/snmp");
    std::string line, names;
    while (std::getline(snmp, line)) {
        if (!line.starts_with("Udp: "))
            continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        std::istringstream nameFields(names), valueFields(line);
        std::string name, value;
        while (nameFields >> name && valueFields >> value) {
            if (name == "RcvbufErrors")
                return std::strtoll(value.c_str(), nullptr, 10);
        }
        return -1;
    }
    return -1;
}

std::int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return -1;
    return resident * sysconf(_SC_PAGESIZE);
}

int UdpReceiveBufferOfPort(int port) {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return 0;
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
        sockaddr_in address{};
        length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port)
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
