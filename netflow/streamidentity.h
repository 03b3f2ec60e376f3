// Who sent a datagram and which of its streams it belongs to, as bytes: the
// sender's IPv4 or IPv6 address and port, the version and the version's
// domain (v9 source ID, IPFIX observation domain, v5 engine). The decoder
// numbers each stream it meets with a small dense number, so that every
// consumer keys its state on that number and none has to compare text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace netflow {

// Streams numbered at most in one run: the Exporters table's bound. A flood
// of made-up senders cannot take more; what comes after is counted.
inline constexpr std::size_t kMaxStreams = 4096;

// An IPv4 or IPv6 address as bytes in network order; IPv4 fills the first four.
struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};
    bool ipv6 = false;

    static IpAddress V4(const std::uint8_t* address);
    static IpAddress V6(const std::uint8_t* address);
    // Dotted IPv4 or IPv6 text; zero bytes for anything else. For tools and
    // tests: a received or replayed datagram comes with its bytes.
    static IpAddress FromText(std::string_view text);

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Dotted IPv4 or IPv6 text of `address`.
std::string AddressText(const IpAddress& address);

// What tells one stream from another.
struct StreamKey {
    IpAddress address;
    std::uint16_t port = 0;
    std::uint16_t version = 0;
    std::uint32_t domain = 0; // 0 for versions other than 5, 9 and 10
    // An sFlow v5 agent: `address` is the agent address the datagram states,
    // `domain` its sub-agent ID, `port` 0 and `version` 0.
    bool sflow = false;

    friend bool operator==(const StreamKey&, const StreamKey&) = default;
};

struct StreamKeyHash {
    std::size_t operator()(const StreamKey& key) const;
};

// The dense number of a stream: 0, 1, 2... in the order first met.
using StreamId = std::uint32_t;
inline constexpr StreamId kNoStream = UINT32_MAX;

// Numbers streams for one run. Not thread-safe: the listener thread's.
class StreamIdentities {
public:
    // The number of `key`, given when new; kNoStream once kMaxStreams are
    // numbered (counted in Overflowed).
    StreamId Identify(const StreamKey& key);

    const StreamKey& KeyOf(StreamId id) const { return keys_[id]; }
    std::size_t Count() const { return keys_.size(); }
    // Identifications refused because the table was full.
    std::uint64_t Overflowed() const { return overflowed_; }

    void Clear();

private:
    std::vector<StreamKey> keys_; // by number
    std::unordered_map<StreamKey, StreamId, StreamKeyHash> ids_;
    StreamId last_ = kNoStream; // most datagrams come in runs from one stream
    std::uint64_t overflowed_ = 0;
};

} // namespace netflow
