/*
 * Encodes log lines as compact byte records and decodes them back. Each record starts with a head
 * byte: the low two bits give the kind, and other bits flag an absolute time, flow start and end
 * times, and IPv6 addresses. Every kind except Continuation then stores its time column as a
 * zigzag varint, either in full or as the difference from the previous record's instant. Writers
 * and CompactReader share that chain through previousMs, so records must be read in the order
 * written, starting from a batch's first record or with a reader seeded with the instant before.
 * Text is made from a decoded record only when a line is needed.
 */
#include "report/compactlines.h"

#include "report/flowtext.h"
#include "report/utf16text.h"

#include <cstring>

namespace {

using Kind = CompactRecord::Kind;

// The first byte of a record: its kind and what follows.
constexpr std::uint8_t kKindMask = 0x03;
constexpr std::uint8_t kAbsoluteTime = 0x04;
constexpr std::uint8_t kHasTimes = 0x08;
constexpr std::uint8_t kSourceV6 = 0x10;
constexpr std::uint8_t kDestinationV6 = 0x20;

// Folds the sign into the low bit so that small values of either sign stay small: 0 becomes 0, -1
// becomes 1, 1 becomes 2, -2 becomes 3.
std::uint64_t ZigZag(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t UnZigZag(std::uint64_t value) {
    // ~(value & 1) + 1 is all ones when the low bit is set and zero otherwise, so 3 becomes 1 ^
    // all ones = -2, and 2 becomes 1.
    return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1) + 1));
}

// Seven bits per byte means at most ten bytes for 64 bits.
constexpr std::size_t kMaxVarintBytes = 10;

// Writes `value` at `at` and returns the byte after it.
char* PutVarint(char* at, std::uint64_t value) {
    // Little-endian base 128: the low seven bits come first, and every byte but the last has its
    // high bit set. For example, 300 is written as 0xAC 0x02.
    while (value >= 0x80) {
        *at++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<char>(value);
    return at;
}

void PutVarint(std::string& out, std::uint64_t value) {
    char bytes[kMaxVarintBytes];
    out.append(bytes, static_cast<std::size_t>(PutVarint(bytes, value) - bytes));
}

// Differences are taken modulo 2^64 so that any instants round-trip.
std::int64_t Minus(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// Inverse of Minus on the reading side: Plus(previous, Minus(t, previous)) gives back t for any
// two instants.
std::int64_t Plus(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Head byte and time column.
constexpr std::size_t kMaxHeadBytes = 1 + kMaxVarintBytes;

char* PutHead(char* at, std::uint8_t head, std::int64_t timeMs, std::int64_t& previousMs) {
    // Only the first record of a batch stores its full instant. A later record 5 ms after the one
    // before stores ZigZag(5) = 10, which is one byte.
    const bool absolute = previousMs == compact::kNoPrevious;
    *at++ = static_cast<char>(absolute ? head | kAbsoluteTime : head);
    at = PutVarint(at, ZigZag(absolute ? timeMs : Minus(timeMs, previousMs)));
    // The reader advances its own previousMs the same way in ReadHead, so both chains stay in
    // step.
    previousMs = timeMs;
    return at;
}

void PutHead(std::string& out, std::uint8_t head, std::int64_t timeMs, std::int64_t& previousMs) {
    char bytes[kMaxHeadBytes];
    out.append(bytes, static_cast<std::size_t>(PutHead(bytes, head, timeMs, previousMs) - bytes));
}

char* PutAddress(char* at, const FlowAddress& address) {
    // Only the address's used bytes are written; the head's v6 flags tell the reader whether there
    // are 4 or 16.
    const std::size_t size = address.v6 ? 16 : 4;
    std::memcpy(at, address.bytes.data(), size);
    return at + size;
}

void PutText(std::string& out, std::string_view text) {
    // The varint length prefix lets the text hold any bytes, line breaks included.
    PutVarint(out, text.size());
    out += text;
}

} // namespace

namespace compact {

void WriteFlow(std::string& out, std::int64_t timeMs, std::int64_t& previousMs,
               const ReceivedFlow& flow) {
    std::uint8_t head = static_cast<std::uint8_t>(Kind::Flow);
    if (flow.hasTimes)
        head |= kHasTimes;
    if (flow.source.v6)
        head |= kSourceV6;
    if (flow.destination.v6)
        head |= kDestinationV6;
    // Made in one buffer and appended at once: a flow line is the listener's
    // most frequent work.
    char bytes[kMaxHeadBytes + 2 * kMaxVarintBytes + 2 * 16 + 4 + kMaxVarintBytes];
    // The buffer is sized for the worst case (head, two time differences, two IPv6 addresses, four
    // port bytes and the octet varint), so nothing here checks its end.
    char* at = PutHead(bytes, head, timeMs, previousMs);
    // Start and end lie shortly before the arrival as a rule: small numbers.
    if (flow.hasTimes) {
        // Stored as arrival minus start: a start 20 ms before arrival becomes ZigZag(20) = 40. A
        // start after the arrival gives a negative difference, which stays small too.
        at = PutVarint(at, ZigZag(Minus(timeMs, flow.startMs)));
        at = PutVarint(at, ZigZag(Minus(timeMs, flow.endMs)));
    }
    at = PutAddress(at, flow.source);
    at = PutAddress(at, flow.destination);
    *at++ = static_cast<char>(flow.sourcePort >> 8);
    *at++ = static_cast<char>(flow.sourcePort);
    *at++ = static_cast<char>(flow.destinationPort >> 8);
    *at++ = static_cast<char>(flow.destinationPort);
    at = PutVarint(at, flow.octets);
    out.append(bytes, static_cast<std::size_t>(at - bytes));
}

void WritePacket(std::string& out, std::int64_t timeMs, std::int64_t& previousMs,
                 std::uint16_t version, std::uint16_t count, std::string_view peer) {
    PutHead(out, static_cast<std::uint8_t>(Kind::Packet), timeMs, previousMs);
    PutVarint(out, version);
    PutVarint(out, count);
    PutText(out, peer);
}

std::size_t WriteText(std::string& out, std::int64_t timeMs, std::int64_t& previousMs,
                      std::string_view text) {
    // Only the first line has a time column, and each '\n' starts a Continuation. For example,
    // "a\nb\n" gives records a, b and an empty one, and returns 3.
    std::size_t lines = 1;
    std::size_t end = text.find('\n');
    PutHead(out, static_cast<std::uint8_t>(Kind::Text), timeMs, previousMs);
    PutText(out, text.substr(0, end));
    while (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        end = text.find('\n');
        WriteContinuation(out, text.substr(0, end));
        ++lines;
    }
    return lines;
}

void WriteContinuation(std::string& out, std::string_view text) {
    // A Continuation is a bare head byte with no time, so previousMs is left as it was.
    out += static_cast<char>(Kind::Continuation);
    PutText(out, text);
}

void AppendText(std::string& out, const CompactRecord& record, DateTimeText& text) {
    // A Continuation line gets neither the time column nor the comma after it.
    if (record.kind != Kind::Continuation) {
        text.Append(out, record.timeMs);
        out += ',';
    }
    switch (record.kind) {
    case Kind::Flow:
        AppendFlowText(out, record.flow, text);
        break;
    case Kind::Packet:
        AppendPacketText(out, record.version, record.count, record.text);
        break;
    default:
        out += record.text;
        break;
    }
}

std::size_t TextUtf16Length(const CompactRecord& record, DateTimeText& text) {
    const std::size_t timeColumn =
        record.kind != Kind::Continuation ? text.Utf16Length(record.timeMs) + 1 : 0;
    switch (record.kind) {
    case Kind::Flow:
        return timeColumn + FlowTextUtf16Length(record.flow, text);
    case Kind::Packet:
        return timeColumn + PacketTextUtf16Length(record.version, record.count, record.text);
    default:
        return timeColumn + static_cast<std::size_t>(Utf16Length(record.text));
    }
}

} // namespace compact

std::uint64_t CompactReader::Varint() {
    std::uint64_t value = 0;
    // Stops at the first byte below 0x80 and never compares offset_ with the size, so bytes_ must
    // hold whole records.
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<std::uint8_t>(bytes_[offset_++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80)
            return value;
    }
}

std::uint8_t CompactReader::ReadHead() {
    const auto head = static_cast<std::uint8_t>(bytes_[offset_++]);
    // A Continuation has no time of its own; Next gives it the instant of the record before it.
    if (static_cast<Kind>(head & kKindMask) == Kind::Continuation)
        return head;
    const std::int64_t time = UnZigZag(Varint());
    // An absolute time replaces the chain's instant; a difference is added to it, undoing the
    // writer's Minus.
    previousMs_ = (head & kAbsoluteTime) ? time : Plus(previousMs_, time);
    return head;
}

void CompactReader::Next(CompactRecord& record) {
    const std::uint8_t head = ReadHead();
    record.kind = static_cast<Kind>(head & kKindMask);
    record.timeMs = previousMs_;
    switch (record.kind) {
    case Kind::Flow: {
        ReceivedFlow& flow = record.flow;
        flow.hasTimes = (head & kHasTimes) != 0;
        if (flow.hasTimes) {
            // Arrival minus the stored difference, the inverse of WriteFlow's Minus(timeMs,
            // startMs).
            flow.startMs = Minus(previousMs_, UnZigZag(Varint()));
            flow.endMs = Minus(previousMs_, UnZigZag(Varint()));
        } else {
            flow.startMs = flow.endMs = 0;
        }
        auto address = [this](FlowAddress& to, bool v6) {
            to.v6 = v6;
            // Cleared first so that an IPv4 address leaves the last twelve bytes zero rather than
            // keeping bytes from the record decoded before into the same CompactRecord.
            to.bytes = {};
            std::memcpy(to.bytes.data(), bytes_.data() + offset_, v6 ? 16 : 4);
            offset_ += v6 ? 16 : 4;
        };
        address(flow.source, (head & kSourceV6) != 0);
        address(flow.destination, (head & kDestinationV6) != 0);
        const auto* ports = reinterpret_cast<const std::uint8_t*>(bytes_.data() + offset_);
        flow.sourcePort = static_cast<std::uint16_t>(ports[0] << 8 | ports[1]);
        flow.destinationPort = static_cast<std::uint16_t>(ports[2] << 8 | ports[3]);
        offset_ += 4;
        flow.octets = Varint();
        break;
    }
    case Kind::Packet:
        record.version = static_cast<std::uint16_t>(Varint());
        record.count = static_cast<std::uint16_t>(Varint());
        // After the version and count, a packet's peer is read just like text: a length, then that
        // many bytes.
        [[fallthrough]];
    default: {
        const std::size_t size = Varint();
        // The view points into bytes_, so it stays valid only while the batch's bytes do.
        record.text = bytes_.substr(offset_, size);
        offset_ += size;
        break;
    }
    }
}

void CompactReader::Skip() {
    const std::uint8_t head = ReadHead();
    switch (static_cast<Kind>(head & kKindMask)) {
    case Kind::Flow:
        if (head & kHasTimes) {
            Varint();
            Varint();
        }
        // The fixed-size part is skipped by arithmetic: 4 or 16 bytes per address plus 4 port
        // bytes. The varints have to be read to learn their length.
        offset_ += ((head & kSourceV6) ? 16 : 4) + ((head & kDestinationV6) ? 16 : 4) + 4;
        Varint();
        break;
    case Kind::Packet:
        Varint();
        Varint();
        [[fallthrough]];
    default:
        offset_ += Varint();
        break;
    }
}

void ForEachCompactLine(const CompactLines& lines,
                        const std::function<void(std::string_view line)>& each) {
    // A fresh reader starts at kNoPrevious, since a batch's first record carries its instant in
    // full.
    CompactReader reader(lines.bytes);
    CompactRecord record;
    // Reused for every line, so the view handed to each is valid only during that call.
    std::string text;
    while (!reader.AtEnd()) {
        reader.Next(record);
        text.clear();
        // Formatting uses the shared LineFormat's caches, so this must run on the thread that owns
        // the log.
        compact::AppendText(text, record, lines.format->Text());
        each(text);
    }
}

std::string CompactLinesText(const CompactLines& lines) {
    std::string text;
    ForEachCompactLine(lines, [&text](std::string_view line) {
        text += line;
        text += '\n';
    });
    return text;
}
