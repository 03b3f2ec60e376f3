// nfsim: a NetFlow v5 exporter simulator. Sends datagrams of made-up flows
// to a collector at a chosen rate, or as fast as the kernel takes them.
#include "netflow/netflow.h"
#include "nfsimexport.h"
#include "nfsimgenerator.h"
#include "nfsimoptions.h"
#include "nfsimsflow.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The first address of `host`, IPv4 or IPv6 ("::1", "fe80::1%eth0"); a
// bracketed IPv6 address ("[::1]") is taken too.
bool Resolve(std::string host, int port, sockaddr_storage& out, socklen_t& length,
             std::string& error) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    // The port sits at the same place in both families' addresses.
    reinterpret_cast<sockaddr_in&>(out).sin_port = htons(static_cast<std::uint16_t>(port));
    freeaddrinfo(found);
    return true;
}

std::int64_t UnixTimeNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

struct SendTotals {
    std::int64_t datagrams = 0;
    std::int64_t records = 0;
    std::int64_t flows = 0; // flow records, whatever the header counts
    std::int64_t bytes = 0;
    bool refused = false; // the destination answered "port unreachable"
};

// Hands `n` prepared datagrams to the kernel, retrying what a call did not
// take. Returns false on an error that makes going on pointless.
bool SendAll(int fd, mmsghdr* messages, int n, SendTotals& totals) {
    int done = 0;
    while (done < n) {
        int sent = sendmmsg(fd, messages + done, static_cast<unsigned>(n - done), 0);
        if (sent > 0) {
            done += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == ECONNREFUSED) {
            // A previous datagram met a closed port; this one was not sent.
            totals.refused = true;
            continue;
        }
        if (sent < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
            std::this_thread::yield();
            continue;
        }
        std::fprintf(stderr, "nfsim: send failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    NfsimParse parsed = ParseNfsimOptions(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "nfsim: %s\n", parsed.error.c_str());
        return 2;
    }
    const NfsimOptions& o = parsed.options;
    if (o.help) {
        std::fputs(NfsimUsage().c_str(), stdout);
        return 0;
    }

    sockaddr_storage destination{};
    socklen_t destinationLength = 0;
    std::string error;
    if (!Resolve(o.host, o.port, destination, destinationLength, error)) {
        std::fprintf(stderr, "nfsim: %s\n", error.c_str());
        return 1;
    }
    int fd = socket(destination.ss_family, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::fprintf(stderr, "nfsim: cannot create a UDP socket: %s\n", std::strerror(errno));
        return 1;
    }
    // Connected, so that the kernel routes once and reports a closed port.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&destination), destinationLength) != 0) {
        std::fprintf(stderr, "nfsim: cannot send to %s:%d: %s\n", o.host.c_str(), o.port,
                     std::strerror(errno));
        close(fd);
        return 1;
    }
    int sendBuffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

    // At a set rate, send in bursts of at most half a millisecond's worth so
    // that the stream stays even.
    int batch = o.batch;
    if (o.rate > 0)
        batch = std::max(1, std::min(batch, static_cast<int>(o.rate / 2000)));

    NfsimGenerator generator(o.seed, static_cast<std::uint8_t>(o.engineId));
    // A batch of made datagrams may send up to twice as many (duplicates)
    // plus one held back for reordering.
    const std::size_t slots = 2 * static_cast<std::size_t>(batch) + 1;
    constexpr std::size_t kSlotBytes =
        std::max({NfsimGenerator::kMaxDatagramBytes, NfsimTemplatedEncoder::kMaxBytes,
                  NfsimSflowEncoder::kMaxBytes});
    std::vector<std::uint8_t> buffers(static_cast<std::size_t>(batch) * kSlotBytes);
    // A datagram held back for reordering; it is copied here when its batch
    // ends before the datagram it waits for was made.
    std::vector<std::uint8_t> carried(kSlotBytes);
    // v9, IPFIX and sFlow are encoded from the v5 datagram made here.
    std::vector<std::uint8_t> v5(NfsimGenerator::kMaxDatagramBytes);
    NfsimTemplatedEncoder encoder(o.protocol, o.exportFaults);
    NfsimSflowEncoder sflow(o.sflow, o.exportFaults);
    std::int64_t sinceRestart = 0;
    const std::uint8_t* held = nullptr;
    std::size_t heldBytes = 0;
    std::vector<iovec> vectors(slots);
    std::vector<mmsghdr> messages(slots);
    int queued = 0;
    const auto queue = [&](const std::uint8_t* bytes, std::size_t length) {
        vectors[queued] = {const_cast<std::uint8_t*>(bytes), length};
        messages[queued] = mmsghdr{};
        messages[queued].msg_hdr.msg_iov = &vectors[queued];
        messages[queued].msg_hdr.msg_iovlen = 1;
        ++queued;
    };
    // Queues a datagram, then the held one behind it.
    const auto send = [&](const std::uint8_t* bytes, std::size_t length) {
        queue(bytes, length);
        if (held != nullptr) {
            queue(held, heldBytes);
            held = nullptr;
        }
    };
    SendTotals totals;
    const auto flush = [&] {
        if (!SendAll(fd, messages.data(), queued, totals))
            return false;
        totals.datagrams += queued;
        totals.flows += std::int64_t{queued} * o.records;
        for (int i = 0; i < queued; ++i) {
            totals.bytes += static_cast<std::int64_t>(vectors[i].iov_len);
            // The IPFIX header holds the length where v5 and v9 hold a count;
            // sFlow's records are its flow samples.
            totals.records +=
                o.protocol == NfsimProtocol::Ipfix || o.protocol == NfsimProtocol::Sflow
                    ? o.records
                    : netflow::LoadBE16(static_cast<const std::uint8_t*>(vectors[i].iov_base) + 2);
        }
        queued = 0;
        return true;
    };

    std::int64_t made = 0;
    const auto start = SteadyClock::now();
    bool ok = true;
    while (ok && made < o.count) {
        const int n = static_cast<int>(std::min<std::int64_t>(batch, o.count - made));
        if (o.rate > 0) {
            auto due = start + std::chrono::duration_cast<SteadyClock::duration>(
                                   std::chrono::duration<double>(made / o.rate));
            std::this_thread::sleep_until(due);
        }
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
                .count();
        const std::int64_t unixNs = UnixTimeNs();
        for (int i = 0; i < n; ++i, ++made) {
            if (RestartsBefore(o, made)) {
                generator.Restart(elapsedMs);
                encoder.Restart();
                sflow.Restart();
                sinceRestart = 0;
            }
            std::uint8_t* buffer = buffers.data() + i * kSlotBytes;
            std::size_t length = 0;
            if (o.protocol == NfsimProtocol::V5) {
                length = generator.Next(buffer, o.records, elapsedMs, unixNs);
                length = ApplyV5Faults(buffer, length, o.exportFaults, sinceRestart);
            } else {
                const std::size_t v5Length =
                    generator.Next(v5.data(), o.records, elapsedMs, unixNs);
                length = o.protocol == NfsimProtocol::Sflow
                             ? sflow.Encode(v5.data(), v5Length, buffer)
                             : encoder.Encode(v5.data(), v5Length, buffer);
            }
            ++sinceRestart;
            switch (FaultFor(o, made)) {
            case NfsimFault::Skip:
                break;
            case NfsimFault::Reorder:
                held = buffer;
                heldBytes = length;
                break;
            case NfsimFault::Duplicate:
                queue(buffer, length);
                send(buffer, length);
                break;
            case NfsimFault::None:
                send(buffer, length);
                break;
            }
        }
        ok = flush();
        if (held != nullptr && held != carried.data()) {
            std::memcpy(carried.data(), held, heldBytes);
            held = carried.data();
        }
    }
    if (ok && held != nullptr) { // the last datagram made was held back
        queue(held, heldBytes);
        ok = flush();
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    close(fd);

    const double datagramRate = seconds > 0 ? totals.datagrams / seconds : 0;
    const double recordRate = seconds > 0 ? totals.records / seconds : 0;
    if (totals.refused)
        std::fprintf(stderr, "nfsim: warning: nothing was listening on %s:%d at times\n",
                     o.host.c_str(), o.port);
    if (o.keyValues) {
        // records: what the headers count (v9's count takes in its template
        // records); flows: the flow records sent, one log line each.
        std::printf("datagrams=%lld records=%lld bytes=%lld seconds=%.6f datagrams_per_s=%.0f "
                    "records_per_s=%.0f flows=%lld\n",
                    static_cast<long long>(totals.datagrams),
                    static_cast<long long>(totals.records), static_cast<long long>(totals.bytes),
                    seconds, datagramRate, recordRate, static_cast<long long>(totals.flows));
    } else if (!o.quiet) {
        std::printf("nfsim: sent %lld datagrams of %d records (%lld flows, %lld bytes) to %s:%d "
                    "in %.3f s: %.0f datagrams/s, %.0f flows/s\n",
                    static_cast<long long>(totals.datagrams), o.records,
                    static_cast<long long>(totals.records), static_cast<long long>(totals.bytes),
                    o.host.c_str(), o.port, seconds, datagramRate, recordRate);
    }
    return ok ? 0 : 1;
}
