/*
 * Fills a fixed pool of 16384 flow records from a seeded Mersenne Twister when the generator is
 * built, then hands them out in turn as NetFlow v5 datagrams. FlowDrawer turns the seed into
 * addresses, weighted services, packet counts and timings, and the constructor lays each flow into
 * the 48-byte v5 record layout with only the first and last fields left blank. Next writes the
 * 24-byte header, copies records round-robin, derives first and last from the current uptime so
 * they lie before it, and advances flow_sequence by the records written. Restart rebases the
 * uptime so it reads kRestartUptimeMs at the moment of the restart.
 */
#include "nfsimgenerator.h"

#include <array>
#include <cstring>
#include <random>

namespace {

// Enough distinct flows that a run does not look like a loop, small enough
// to stay in cache while sending at full speed.
constexpr std::size_t kPoolSize = 16384;

// Keeps only the low 16 bits of v, written in network byte order.
void PutBE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

void PutAddress(std::uint8_t* p, std::array<std::uint8_t, 4> a) {
    std::memcpy(p, a.data(), 4);
}

// True for 10/8, 172.16/12 (second octet 16..31, whose top nibble is 1) and 192.168/16; the
// constructor uses it to choose AS numbers and masks.
bool IsPrivate(std::array<std::uint8_t, 4> a) {
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

struct Service {
    std::uint16_t port;
    std::uint8_t protocol; // 6 TCP, 17 UDP, 1 ICMP
    int weight;
    std::uint32_t maxDurationMs;
};

// Roughly the mix seen at a campus edge.
constexpr Service kServices[] = {
    {443, 6, 38, 120000}, {80, 6, 14, 60000}, {53, 17, 16, 200},    {123, 17, 3, 50},
    {22, 6, 4, 300000},   {25, 6, 3, 20000},  {993, 6, 3, 300000},  {3389, 6, 2, 300000},
    {8080, 6, 3, 60000},  {445, 6, 3, 30000}, {443, 17, 6, 120000}, {5060, 17, 2, 30000},
    {0x0800, 1, 2, 1000}, // ICMP echo request: type 8 code 0 in the port field
    {161, 17, 1, 100},
};

constexpr int TotalWeight() {
    int sum = 0;
    for (const auto& s : kServices)
        sum += s.weight;
    return sum;
}

// First octets of public unicast space (no private, loopback, link-local,
// shared or multicast ranges).
constexpr std::uint8_t kPublicFirstOctets[] = {8,   13,  17,  23,  31,  34,  45,  52,  64,
                                               81,  88,  91,  93,  104, 142, 151, 157, 185,
                                               193, 195, 199, 203, 212, 213, 216, 217};

class FlowDrawer {
public:
    explicit FlowDrawer(std::uint64_t seed) : rng_(seed) {}

    // Draws from [0, n) by taking the generator's output modulo n; n must not be zero.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }

    // Each of three private ranges is picked with equal odds, and the host octet is 1..254; e.g.
    // case 1 gives 172.16..31.x.y.
    std::array<std::uint8_t, 4> PrivateHost() {
        switch (Below(3)) {
        case 0:
            return {10, static_cast<std::uint8_t>(Below(8)), static_cast<std::uint8_t>(Below(256)),
                    static_cast<std::uint8_t>(1 + Below(254))};
        case 1:
            return {172, static_cast<std::uint8_t>(16 + Below(16)),
                    static_cast<std::uint8_t>(Below(256)),
                    static_cast<std::uint8_t>(1 + Below(254))};
        default:
            return {192, 168, static_cast<std::uint8_t>(Below(4)),
                    static_cast<std::uint8_t>(1 + Below(254))};
        }
    }

    std::array<std::uint8_t, 4> PublicHost() {
        return {kPublicFirstOctets[Below(std::size(kPublicFirstOctets))],
                static_cast<std::uint8_t>(Below(256)), static_cast<std::uint8_t>(Below(256)),
                static_cast<std::uint8_t>(1 + Below(254))};
    }

    const Service& DrawService() {
        // The weights sum to 100, so pick is 0..99; e.g. pick 40 passes 443/TCP (weight 38),
        // leaves 2 and lands on 80/TCP.
        int pick = static_cast<int>(Below(TotalWeight()));
        for (const auto& s : kServices) {
            if (pick < s.weight)
                return s;
            pick -= s.weight;
        }
        return kServices[0];
    }

private:
    std::mt19937_64 rng_;
};

} // namespace

NfsimGenerator::NfsimGenerator(std::uint64_t seed, std::uint8_t engineId)
    : pool_(kPoolSize), engineId_(engineId) {
    FlowDrawer draw(seed);
    // Up between one hour and forty days: long enough for every flow's first
    // packet to lie after boot, short of the 49.7-day wrap of the counter.
    bootUptimeMs_ = 3'600'000u + draw.Below(40u * 86'400'000u - 3'600'000u);

    for (PooledFlow& flow : pool_) {
        std::uint8_t* r = flow.bytes;
        std::memset(r, 0, sizeof flow.bytes);
        const Service& service = draw.DrawService();
        // Most traffic runs between an inside host and the internet; some
        // stays inside.
        auto inside = draw.PrivateHost();
        // About 8 in 10 flows get a public peer; the rest stay private on both ends.
        auto outside = draw.Below(10) < 8 ? draw.PublicHost() : draw.PrivateHost();
        // Ports 32768..60999.
        const std::uint16_t ephemeral = static_cast<std::uint16_t>(32768 + draw.Below(28232));
        const bool fromClient = draw.Below(2) == 0;
        const bool icmp = service.protocol == 1;

        // The ephemeral port always sits with the inside host: it is the source port when the
        // inside host sends, the destination port otherwise.
        const auto src = fromClient ? inside : outside;
        const auto dst = fromClient ? outside : inside;
        PutAddress(r + 0, src);
        PutAddress(r + 4, dst);
        PutAddress(r + 8, {10, 0, 0, static_cast<std::uint8_t>(1 + draw.Below(4))}); // nexthop
        PutBE16(r + 12, 1 + draw.Below(48));                                         // input
        PutBE16(r + 14, 1 + draw.Below(48));                                         // output

        // Packet counts spread over several orders of magnitude.
        const std::uint32_t packets = 1 + draw.Below(1u << draw.Below(14));
        const std::uint32_t meanSize = icmp ? 84 : 40 + draw.Below(1461);
        const std::uint64_t octets = std::uint64_t{packets} * meanSize;
        // packets is 1 + Below(2^k) with k in 0..13, so 1 when k is 0 and at most 8192.
        PutBE32(r + 16, packets);
        // dOctets is a 32-bit field, so larger products are pinned to its maximum.
        PutBE32(r + 20, octets > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(octets));

        // ICMP flows carry the service's value in the destination port and 0 as source port.
        std::uint16_t srcPort = icmp ? 0 : (fromClient ? ephemeral : service.port);
        std::uint16_t dstPort = icmp ? service.port : (fromClient ? service.port : ephemeral);
        PutBE16(r + 32, srcPort);
        PutBE16(r + 34, dstPort);
        if (service.protocol == 6) {
            static constexpr std::uint8_t kTcpFlags[] = {0x1b, 0x1a, 0x18, 0x10, 0x02, 0x14};
            // Only TCP gets tcp_flags; the memset above leaves it 0 for UDP and ICMP.
            r[37] = kTcpFlags[draw.Below(std::size(kTcpFlags))];
        }
        r[38] = service.protocol;
        // 0xb8 is DSCP 46 in the upper six bits of the ToS byte.
        r[39] = draw.Below(8) == 0 ? 0xb8 : 0; // a few flows marked EF
        const bool srcPublic = !IsPrivate(src);
        const bool dstPublic = !IsPrivate(dst);
        // Only public addresses get an AS number (1000..64999) and a /16../24 mask; private ones
        // get AS 0 and /24.
        PutBE16(r + 40, srcPublic ? 1000 + draw.Below(64000) : 0); // src_as
        PutBE16(r + 42, dstPublic ? 1000 + draw.Below(64000) : 0); // dst_as
        r[44] = static_cast<std::uint8_t>(srcPublic ? 16 + draw.Below(9) : 24);
        r[45] = static_cast<std::uint8_t>(dstPublic ? 16 + draw.Below(9) : 24);

        // Exported when idle for up to 15 s or after the 30 s active timeout.
        flow.durationMs = packets == 1 ? 0 : draw.Below(service.maxDurationMs + 1);
        // endAgeMs (at most 30,000) plus durationMs (at most 300,000) reaches at most 330,000,
        // which equals kRestartUptimeMs, so first stays at or above zero even right after a
        // restart.
        flow.endAgeMs = draw.Below(30'001);
    }
}

std::size_t NfsimGenerator::Next(std::uint8_t* out, int records, std::int64_t elapsedMs,
                                 std::int64_t unixTimeNs) {
    // Clamping to 1..kMaxRecords keeps every write below within kMaxDatagramBytes.
    if (records < 1)
        records = 1;
    if (records > kMaxRecords)
        records = kMaxRecords;
    // The cast and sum wrap modulo 2^32, like the exporter's uptime counter.
    const std::uint32_t uptime = bootUptimeMs_ + static_cast<std::uint32_t>(elapsedMs);

    PutBE16(out + 0, 5);
    PutBE16(out + 2, static_cast<std::uint32_t>(records));
    PutBE32(out + 4, uptime);
    PutBE32(out + 8, static_cast<std::uint32_t>(unixTimeNs / 1'000'000'000));
    PutBE32(out + 12, static_cast<std::uint32_t>(unixTimeNs % 1'000'000'000));
    // flow_sequence holds the flows written before this datagram; it is advanced after the loop.
    PutBE32(out + 16, flowSequence_);
    out[20] = 0; // engine_type: route processor
    out[21] = engineId_;
    PutBE16(out + 22, 0); // not sampled

    std::uint8_t* r = out + 24;
    for (int i = 0; i < records; ++i, r += 48) {
        const PooledFlow& flow = pool_[nextFlow_];
        // Wraps to the start of the pool after the last flow.
        nextFlow_ = (nextFlow_ + 1) % pool_.size();
        std::memcpy(r, flow.bytes, 48);
        // Unsigned subtraction from the current uptime makes first and last move with time, while
        // each flow keeps its own age and duration.
        const std::uint32_t last = uptime - flow.endAgeMs;
        PutBE32(r + 24, last - flow.durationMs);
        PutBE32(r + 28, last);
    }
    flowSequence_ += static_cast<std::uint32_t>(records);
    return 24 + 48 * static_cast<std::size_t>(records);
}

void NfsimGenerator::Restart(std::int64_t elapsedMs) {
    // Relies on unsigned wrap: at elapsedMs the uptime equals kRestartUptimeMs, e.g. a restart at
    // 5000 ms sets 325,000 and Next at 5000 ms writes 330,000.
    bootUptimeMs_ = kRestartUptimeMs - static_cast<std::uint32_t>(elapsedMs);
    flowSequence_ = 0;
}
