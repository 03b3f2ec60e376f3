/*
 * Lists the host's own addresses: IPv4 ones by resolving its host name through getaddrinfo, IPv6
 * ones by walking getifaddrs. Each list keeps the system's order with repeats dropped, and the
 * IPv4 ones come first. Both system lists are owned by a unique_ptr with their free function, so
 * they are released on every return and on exceptions.
 */
#include "main/localaddresses.h"

#include "report/flowtext.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

std::vector<std::string> IPv4AddressesOf(const std::string& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type, or every address comes back once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
    // A failed lookup, such as an unknown name, throws with the resolver's message from
    // gai_strerror.
    if (rc != 0) {
        throw std::runtime_error("Cannot resolve the host name \"" + hostName +
                                 "\": " + gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);

    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // Skips entries with no address or of another family, and any that inet_ntop cannot write.
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr)
            continue;
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        std::array<char, INET_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET, &ipv4->sin_addr, text.data(), text.size()) == nullptr)
            continue;
        std::string address(text.data());
        // A linear search keeps repeats out, and each address stays where it first appeared.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(std::move(address));
    }
    return addresses;
}

std::vector<std::string> LocalIPv4Addresses() {
    std::array<char, 256> name{};
    // The buffer is zero-filled and its last byte held back, so the name stays terminated even if
    // gethostname truncates it.
    if (gethostname(name.data(), name.size() - 1) != 0)
        throw std::runtime_error("Cannot read the host name");
    return IPv4AddressesOf(name.data());
}

std::string LocalIPv6Text(const std::uint8_t* sixteenBytes, std::string_view interfaceName) {
    char text[48];
    std::string address(text, WriteIPv6(text, sixteenBytes));
    // fe80::/10: first byte 0xfe and the top two bits of the second byte 10, so fe80 through febf
    // match.
    const bool linkLocal = sixteenBytes[0] == 0xfe && (sixteenBytes[1] & 0xc0) == 0x80;
    if (linkLocal && !interfaceName.empty())
        address.append("%").append(interfaceName);
    return address;
}

std::vector<std::string> LocalIPv6Addresses() {
    ifaddrs* found = nullptr;
    // No interface list: no IPv6 entries, the IPv4 ones still stand.
    if (getifaddrs(&found) != 0)
        return {};
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(found, freeifaddrs);
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = found; entry != nullptr; entry = entry->ifa_next) {
        // Skips interfaces with no address and any family other than IPv6.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6)
            continue;
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
        std::string address = LocalIPv6Text(reinterpret_cast<const std::uint8_t*>(&ipv6->sin6_addr),
                                            entry->ifa_name != nullptr ? entry->ifa_name : "");
        // A link-local address on two interfaces differs by its zone and so appears twice; other
        // repeats appear once.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(std::move(address));
    }
    return addresses;
}

std::vector<std::string> LocalAddresses() {
    std::vector<std::string> addresses = LocalIPv4Addresses();
    for (std::string& address : LocalIPv6Addresses())
        addresses.push_back(std::move(address));
    return addresses;
}
