// Puts fragmented IP datagrams back together (RFC 791 section 3.2 for IPv4,
// RFC 8200 section 4.5 for IPv6), in whatever order the fragments come.
// Bounded: a datagram waits at most kTimeoutNs of capture time for its
// missing fragments, and at most kMaxPending datagrams wait at once; one that
// is given up is counted as incomplete, once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct FragmentKey {
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> destination{};
    std::uint32_t identification = 0;
    std::uint8_t protocol = 0;
    bool ipv6 = false;
    bool operator==(const FragmentKey&) const = default;
};

class FragmentReassembly {
public:
    static constexpr std::int64_t kTimeoutNs = 30'000'000'000; // RFC 8200's 60 s halved
    static constexpr std::size_t kMaxPending = 1024;
    // The most payload a datagram may have once put together: what its IP
    // header's 16-bit length can say. IPv4's total length counts its own
    // 20-byte header, IPv6's payload length does not count its 40.
    static constexpr std::size_t kMaxIpv4Payload = 65535 - 20;
    static constexpr std::size_t kMaxIpv6Payload = 65535;

    // Adds one fragment: `offsetBytes` into the datagram's payload, `more` as
    // the More Fragments flag. Returns true when this fragment completes the
    // datagram; its payload is then in Completed() until the next call.
    bool Add(const FragmentKey& key, std::size_t offsetBytes, bool more,
             std::span<const std::uint8_t> bytes, std::int64_t timeNs);
    std::span<const std::uint8_t> Completed() const { return completed_; }

    // Gives up every datagram still waiting (at the end of a capture).
    void Finish();

    // Datagrams given up because a fragment never came, or whose fragments
    // did not fit together (overlapping with other bytes, two different
    // ends, longer than the IP header can say).
    std::uint64_t Incomplete() const { return incomplete_; }

private:
    struct Pending {
        FragmentKey key;
        std::int64_t firstNs = 0;
        // Its key's datagram was completed or given up a moment ago: this is
        // likely a straggler of that one, not to be counted again if it
        // never completes.
        bool afterDone = false;
        std::vector<std::uint8_t> bytes;
        // Which bytes arrived, in ranges [first, second).
        std::vector<std::pair<std::size_t, std::size_t>> have;
        std::size_t totalBytes = 0; // known once the last fragment came
        bool knowTotal = false;
    };
    // A datagram completed or given up, remembered for kTimeoutNs.
    struct Done {
        FragmentKey key;
        std::int64_t atNs = 0;
    };
    using PendingIt = std::vector<Pending>::iterator;

    void Expire(std::int64_t timeNs);
    void GiveUp(PendingIt it, std::int64_t timeNs);
    void Remember(const FragmentKey& key, std::int64_t timeNs);
    static bool Fits(const Pending& pending, std::size_t offsetBytes, bool more,
                     std::span<const std::uint8_t> bytes);
    static bool IsWhole(const Pending& pending);

    std::vector<Pending> pending_;
    std::vector<Done> done_;
    std::vector<std::uint8_t> completed_;
    std::uint64_t incomplete_ = 0;
};
