/*
 * Builds IpAddress values from bytes or text and turns them back into text. It hashes StreamKey
 * for the lookup map, and StreamIdentities gives each distinct key a dense number in first-seen
 * order, keeping a vector from number to key and a map from key to number in step.
 */
#include "netflow/streamidentity.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <string>

namespace netflow {

IpAddress IpAddress::V4(const std::uint8_t* address) {
    IpAddress ip;
    // Only the first four bytes are set; the rest stay zero, which equality and hashing over all
    // sixteen rely on.
    std::copy_n(address, 4, ip.bytes.begin());
    return ip;
}

IpAddress IpAddress::V6(const std::uint8_t* address) {
    IpAddress ip;
    std::copy_n(address, 16, ip.bytes.begin());
    ip.ipv6 = true;
    return ip;
}

IpAddress IpAddress::FromText(std::string_view text) {
    IpAddress ip;
    const std::string z(text);
    if (::inet_pton(AF_INET, z.c_str(), ip.bytes.data()) == 1)
        return ip;
    if (::inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) == 1) {
        ip.ipv6 = true;
        return ip;
    }
    ip.bytes = {};
    return ip;
}

std::string AddressText(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

std::size_t StreamKeyHash::operator()(const StreamKey& key) const {
    std::uint64_t a = 0, b = 0;
    // Both halves of the 16-byte address are mixed in. Each smaller field is shifted to its own
    // bits (ipv6 bit 0, sflow bit 1, version from bit 17, port from bit 33), and the domain is
    // mixed in last.
    std::memcpy(&a, key.address.bytes.data(), 8);
    std::memcpy(&b, key.address.bytes.data() + 8, 8);
    std::uint64_t h = a * 0x9e3779b97f4a7c15ull ^ b;
    h = h * 0x9e3779b97f4a7c15ull ^
        (std::uint64_t{key.port} << 33 ^ std::uint64_t{key.version} << 17 ^ key.address.ipv6 ^
         std::uint64_t{key.sflow} << 1);
    h = h * 0x9e3779b97f4a7c15ull ^ key.domain;
    return static_cast<std::size_t>(h ^ (h >> 29));
}

StreamId StreamIdentities::Identify(const StreamKey& key) {
    if (last_ != kNoStream && keys_[last_] == key)
        return last_;
    if (const auto found = ids_.find(key); found != ids_.end())
        return last_ = found->second;
    // A full table refuses only new keys; keys already numbered still resolve above.
    if (keys_.size() >= kMaxStreams) {
        ++overflowed_;
        return kNoStream;
    }
    // The number is the vector's size before the push, so numbers stay dense and KeyOf(id) indexes
    // straight into keys_.
    last_ = static_cast<StreamId>(keys_.size());
    keys_.push_back(key);
    ids_.emplace(key, last_);
    return last_;
}

void StreamIdentities::Clear() {
    keys_.clear();
    ids_.clear();
    last_ = kNoStream;
    overflowed_ = 0;
}

} // namespace netflow
