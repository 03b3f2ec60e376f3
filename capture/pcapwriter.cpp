/*
 * Builds pcap records in memory. The file starts with a fixed header. Each datagram then gets a
 * record header with its arrival time, and a synthetic IP and UDP header in front of its payload.
 * SaveCaptureFile gathers records in a string buffer and writes it to the device whenever it
 * reaches kBlockBytes, then once more for the rest. All of this runs inside SaveFileWith, which
 * handles creating or replacing the file. Header fields follow the host's byte order, while packet
 * fields are written big-endian by hand.
 */
#include "capture/pcapwriter.h"

#include "report/logfile.h"

#include <QIODevice>

#include <cstring>

namespace {

constexpr std::uint32_t kNanosecondMagic = 0xa1b23c4d;
constexpr std::uint32_t kLinkTypeRaw = 101; // the packet starts at the IP header
constexpr std::uint32_t kSnapLength = 262144;
constexpr std::size_t kIpv4HeaderBytes = 20;
constexpr std::size_t kIpv6HeaderBytes = 40;
constexpr std::size_t kUdpHeaderBytes = 8;
constexpr std::uint8_t kUdp = 17;
constexpr std::size_t kBlockBytes = 1 << 20;

// The record and file headers are in the writer's byte order, which the
// magic number tells readers; the packet itself is in network order.
template <typename T> void AppendHost(std::string& out, T value) {
    // Copies the value's bytes exactly as they lie in memory.
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

void PutBig16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// The ones' complement sum of RFC 1071, not yet folded or inverted.
std::uint64_t SumWords(const std::uint8_t* bytes, std::size_t size, std::uint64_t sum = 0) {
    std::size_t i = 0;
    for (; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < size)
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    return sum;
}

std::uint16_t FoldChecksum(std::uint64_t sum) {
    // Carries are folded back until 16 bits remain. For example, 0x1fffe becomes 0xffff, whose
    // complement is 0.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

} // namespace

void AppendPcapFileHeader(std::string& out) {
    AppendHost<std::uint32_t>(out, kNanosecondMagic);
    AppendHost<std::uint16_t>(out, 2); // version 2.4
    AppendHost<std::uint16_t>(out, 4);
    AppendHost<std::int32_t>(out, 0);  // time zone: UTC
    AppendHost<std::uint32_t>(out, 0); // timestamp accuracy
    AppendHost<std::uint32_t>(out, kSnapLength);
    AppendHost<std::uint32_t>(out, kLinkTypeRaw);
}

void AppendPcapPacket(std::string& out, const CapturedDatagram& datagram) {
    const DatagramEnds& ends = datagram.ends;
    const std::size_t payloadBytes = datagram.payload.size();
    const std::size_t udpBytes = kUdpHeaderBytes + payloadBytes;
    const std::size_t ipHeaderBytes = ends.ipv6 ? kIpv6HeaderBytes : kIpv4HeaderBytes;
    const std::size_t packetBytes = ipHeaderBytes + udpBytes;

    // Floor division keeps times before 1970 valid too.
    std::int64_t seconds = datagram.arrivalNs / 1'000'000'000;
    std::int64_t nanoseconds = datagram.arrivalNs % 1'000'000'000;
    if (nanoseconds < 0) {
        nanoseconds += 1'000'000'000;
        --seconds;
    }
    // Both values are cut to 32 bits, the width of the classic record header's fields.
    AppendHost<std::uint32_t>(out, static_cast<std::uint32_t>(seconds));
    AppendHost<std::uint32_t>(out, static_cast<std::uint32_t>(nanoseconds));
    // Captured and original lengths are equal, because the whole packet is written.
    AppendHost<std::uint32_t>(out, static_cast<std::uint32_t>(packetBytes));
    AppendHost<std::uint32_t>(out, static_cast<std::uint32_t>(packetBytes));

    // Zeroed, so fields not set below go out as 0. These include IPv4's identification and flags,
    // the IPv4 UDP checksum, and IPv6's traffic class and flow label.
    std::uint8_t header[kIpv6HeaderBytes + kUdpHeaderBytes] = {};
    std::uint8_t* udp = header + ipHeaderBytes;
    PutBig16(udp, ends.sourcePort);
    PutBig16(udp + 2, ends.destinationPort);
    PutBig16(udp + 4, static_cast<std::uint32_t>(udpBytes));
    if (ends.ipv6) {
        header[0] = 0x60;
        PutBig16(header + 4, static_cast<std::uint32_t>(udpBytes));
        header[6] = kUdp;
        header[7] = 64; // hop limit
        std::memcpy(header + 8, ends.source.data(), 16);
        std::memcpy(header + 24, ends.destination.data(), 16);
        // RFC 8200 section 8.1: the pseudo-header, then the UDP header and data.
        std::uint64_t sum = SumWords(header + 8, 32);
        // The pseudo-header's 32-bit length and next-header fields add in as their plain values,
        // since their upper words are zero. The UDP checksum field is still 0 while summing.
        sum += udpBytes + kUdp;
        sum = SumWords(udp, kUdpHeaderBytes, sum);
        sum = SumWords(datagram.payload.data(), payloadBytes, sum);
        std::uint16_t checksum = FoldChecksum(sum);
        // A computed 0 is sent as 0xffff, because a UDP checksum of 0 means none, which IPv6
        // doesn't allow.
        PutBig16(udp + 6, checksum == 0 ? 0xffff : checksum);
    } else {
        header[0] = 0x45;
        PutBig16(header + 2, static_cast<std::uint32_t>(packetBytes));
        header[8] = 64; // time to live
        header[9] = kUdp;
        std::memcpy(header + 12, ends.source.data(), 4);
        std::memcpy(header + 16, ends.destination.data(), 4);
        // The IPv4 header checksum is computed over the finished header while its checksum field
        // is still 0.
        PutBig16(header + 10, FoldChecksum(SumWords(header, kIpv4HeaderBytes)));
    }
    out.append(reinterpret_cast<const char*>(header), ipHeaderBytes + kUdpHeaderBytes);
    out.append(reinterpret_cast<const char*>(datagram.payload.data()), payloadBytes);
}

void SaveCaptureFile(const QString& path, const CapturedDatagrams& datagrams) {
    SaveFileWith(path, [&datagrams](QIODevice& device) {
        std::string buffer;
        // Room beyond one block lets the record that crosses the limit be appended before the
        // buffer is flushed.
        buffer.reserve(kBlockBytes + 70000);
        AppendPcapFileHeader(buffer);
        datagrams([&](const CapturedDatagram& datagram) {
            AppendPcapPacket(buffer, datagram);
            if (buffer.size() >= kBlockBytes) {
                WriteAllOrThrow(device, buffer.data(), static_cast<qint64>(buffer.size()));
                buffer.clear();
            }
        });
        // Writes the records left after the last full block, or only the file header when there
        // were no datagrams.
        WriteAllOrThrow(device, buffer.data(), static_cast<qint64>(buffer.size()));
    });
}
