// The host's own addresses, for the address list: IPv4 ones first, then IPv6.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Returns the address list's entries after "Any"; throws std::runtime_error
// when the host's name cannot be resolved.
using LocalAddressLookup = std::function<std::vector<std::string>()>;

// Resolves the host's own name to its IPv4 addresses in the resolver's order,
// each address once.
std::vector<std::string> LocalIPv4Addresses();

// The same for a given host name (the part that tests can reach).
std::vector<std::string> IPv4AddressesOf(const std::string& hostName);

// The interfaces' IPv6 addresses (getifaddrs) as LocalIPv6Text writes them,
// in the system's order, each once.
std::vector<std::string> LocalIPv6Addresses();

// RFC 5952 text of a local IPv6 address; a link-local one (fe80::/10) takes
// its interface as its zone, "fe80::1%eth0", since it is bound through it.
std::string LocalIPv6Text(const std::uint8_t* sixteenBytes, std::string_view interfaceName);

// LocalIPv4Addresses, then LocalIPv6Addresses: IPv4 entries keep the places
// they had before IPv6 ones were listed.
std::vector<std::string> LocalAddresses();
