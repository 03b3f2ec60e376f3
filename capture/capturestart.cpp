/*
 * Classifies the start of a capture file as a whole header, one cut short, or no capture at all,
 * by reading raw bytes before libpcap gets the file. A pcap file is judged by its magic word and
 * whether the file reaches the 24-byte header length. A pcapng file is walked block by block, with
 * lengths read in the section's own byte order, until the first interface description or packet
 * block. LookAtCaptureStart always clears the stream's error state and seeks back to offset 0, so
 * the caller can hand the same stream on.
 */
#include "capture/capturestart.h"

#include <array>
#include <sys/types.h>

namespace {

constexpr std::uint64_t kPcapHeaderBytes = 24;
constexpr std::uint32_t kPcapngSection = 0x0a0d0d0a, kPcapngByteOrder = 0x1a2b3c4d;
constexpr std::uint32_t kPcapngInterface = 1;
// Blocks holding packets, which no interface description may follow.
constexpr std::uint32_t kPcapngPacket = 2, kPcapngSimplePacket = 3, kPcapngEnhancedPacket = 6;

// Assembles four bytes as a little-endian word. Callers compare it with a constant and with that
// constant byte-swapped, so the reading host's byte order never matters.
std::uint32_t Little32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

bool IsPcapMagic(std::uint32_t magic) {
    // Microseconds, nanoseconds, and the modified format libpcap also reads;
    // written in either byte order.
    for (const std::uint32_t known : {0xa1b2c3d4u, 0xa1b23c4du, 0xa1b2cd34u})
        if (magic == known || magic == __builtin_bswap32(known))
            return true;
    return false;
}

bool ReadAt(std::FILE* file, std::uint64_t at, std::uint8_t* into, std::size_t size) {
    return ::fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 &&
           std::fread(into, 1, size, file) == size;
}

// A pcapng file (whose first word is kPcapngSection) walked block by block
// until its first interface description; anything odd is libpcap's to report.
CaptureStart LookAtPcapng(std::FILE* file, std::uint64_t fileBytes) {
    std::array<std::uint8_t, 12> head{};
    if (!ReadAt(file, 0, head.data(), head.size()))
        return CaptureStart::Cut;
    // The byte-order magic follows the section header block's 4-byte type and 4-byte length.
    const std::uint32_t order = Little32(head.data() + 8);
    if (order != kPcapngByteOrder && order != __builtin_bswap32(kPcapngByteOrder))
        return CaptureStart::NotCapture;
    const bool swapped = order != kPcapngByteOrder;
    const auto word = [swapped](const std::uint8_t* at) {
        const std::uint32_t value = Little32(at);
        return swapped ? __builtin_bswap32(value) : value;
    };
    std::uint64_t at = 0;
    while (at < fileBytes) {
        std::array<std::uint8_t, 8> block{};
        // A block header that runs past the end of the file, or a failed read, counts as cut.
        if (at + block.size() > fileBytes || !ReadAt(file, at, block.data(), block.size()))
            return CaptureStart::Cut;
        const std::uint32_t type = word(block.data());
        const std::uint32_t length = word(block.data() + 4);
        // A length of 10 or 14, for example, can't be a block, so the file is passed on for
        // libpcap to report as damaged.
        if (length < 12 || length % 4 != 0)
            return CaptureStart::Whole; // damaged, not cut
        if (at + length > fileBytes)
            return CaptureStart::Cut;
        if (type == kPcapngInterface || type == kPcapngPacket || type == kPcapngSimplePacket ||
            type == kPcapngEnhancedPacket)
            return CaptureStart::Whole;
        // Blocks before the first interface, such as the section header itself, are skipped by
        // their own length.
        at += length;
    }
    return CaptureStart::Whole; // no interface at all: libpcap says so
}

} // namespace

CaptureStart LookAtCaptureStart(std::FILE* file, std::uint64_t fileBytes) {
    std::array<std::uint8_t, 4> magic{};
    CaptureStart start = CaptureStart::NotCapture;
    if (fileBytes >= magic.size() && ReadAt(file, 0, magic.data(), magic.size())) {
        const std::uint32_t word = Little32(magic.data());
        if (IsPcapMagic(word))
            start = fileBytes < kPcapHeaderBytes ? CaptureStart::Cut : CaptureStart::Whole;
        else if (word == kPcapngSection)
            start = LookAtPcapng(file, fileBytes);
    }
    std::clearerr(file);
    ::fseeko(file, 0, SEEK_SET);
    return start;
}
