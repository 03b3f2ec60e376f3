// The host's own IPv4 addresses, for the address list.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Returns dotted IPv4 addresses; throws std::runtime_error when the host's
// name cannot be resolved.
using LocalAddressLookup = std::function<std::vector<std::string>()>;

// Resolves the host's own name to its IPv4 addresses in the resolver's order,
// each address once.
std::vector<std::string> LocalIPv4Addresses();

// The same for a given host name (the part that tests can reach).
std::vector<std::string> IPv4AddressesOf(const std::string& hostName);
