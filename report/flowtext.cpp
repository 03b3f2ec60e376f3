#include "report/flowtext.h"

#include "report/ipv4text.h"
#include "report/utf16text.h"

#include <charconv>
#include <cstring>

namespace {

// Decimal digits of `value` at `out`; returns their end. `out` needs room for
// the 20 digits of the largest value.
char* WriteNumber(char* out, std::uint64_t value) {
    return std::to_chars(out, out + 20, value).ptr;
}

// Copies a short text at `out` and returns its end. Date-time texts are mostly
// 16 to 32 bytes long: two fixed 16-byte copies take them without the call
// that a copy of a length known only now costs, a call that cost as much as
// the rest of the line.
char* WriteShortText(char* out, std::string_view text) {
    const std::size_t size = text.size();
    if (size >= 16 && size <= 32) {
        std::memcpy(out, text.data(), 16);
        std::memcpy(out + size - 16, text.data() + size - 16, 16);
    } else {
        std::memcpy(out, text.data(), size);
    }
    return out + size;
}

// "a.b.c.d:port" or "[v6]:port"; at most 47 bytes plus the one WriteIPv4 may
// write past its text.
char* WriteEndpoint(char* out, const FlowAddress& address, std::uint16_t port) {
    if (address.v6) {
        *out++ = '[';
        out = WriteIPv6(out, address.bytes.data());
        *out++ = ']';
    } else {
        std::uint32_t wire;
        std::memcpy(&wire, address.bytes.data(), 4);
        out = WriteIPv4(out, wire);
    }
    *out++ = ':';
    return WriteNumber(out, port);
}

constexpr std::size_t kEndpointRoom = 64;

} // namespace

char* WriteIPv6(char* out, const std::uint8_t* bytes) {
    std::uint16_t groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);

    // The longest run of zero groups, at least two long, the first on a tie.
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > bestLength && j - i >= 2) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }

    // IPv4-mapped addresses (::ffff:0:0/96) end in dotted decimal, as RFC 5952
    // recommends and packet analysers print them.
    if (groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
        groups[5] == 0xffff) {
        std::memcpy(out, "::ffff:", 7);
        std::uint32_t wire;
        std::memcpy(&wire, bytes + 12, 4);
        return WriteIPv4(out + 7, wire);
    }

    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            *out++ = ':';
            *out++ = ':';
            i += bestLength - 1;
            continue;
        }
        if (i > 0 && i != bestStart + bestLength)
            *out++ = ':';
        const std::uint16_t g = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (g >> shift) & 0xF;
            if (nibble != 0 || started || shift == 0) {
                *out++ = kHex[nibble];
                started = true;
            }
        }
    }
    return out;
}

std::string IPv6ToStr(const std::uint8_t* sixteenWireBytes) {
    char text[40];
    return std::string(text, WriteIPv6(text, sixteenWireBytes));
}

namespace {

// "version,count,", all ASCII.
constexpr std::size_t kPacketHeadRoom = 32;

char* WritePacketHead(char* out, std::uint16_t version, std::uint16_t count) {
    out = WriteNumber(out, version);
    *out++ = ',';
    out = WriteNumber(out, count);
    *out++ = ',';
    return out;
}

} // namespace

namespace {

// Room for one date-time text; no usual form takes half of it. A longer one
// is appended on its own.
constexpr std::size_t kDateTimeRoom = 64;
constexpr std::size_t kLineEndRoom = 2;

// The time column (when `timeMs` is given), the flow text and `lineEnd`,
// built on the stack and appended at once.
void AppendFlowParts(std::string& out, const std::int64_t* timeMs, const ReceivedFlow& flow,
                     DateTimeText& text, std::string_view lineEnd) {
    char line[3 * (kDateTimeRoom + 1) + 1 + 2 * kEndpointRoom + 21 + kLineEndRoom];
    char* end = line;
    const auto writeTime = [&](std::int64_t ms) {
        const std::string_view time = text.Text(ms);
        if (time.size() <= kDateTimeRoom) {
            end = WriteShortText(end, time);
            return;
        }
        out.append(line, end);
        out += time;
        end = line;
    };
    if (timeMs) {
        writeTime(*timeMs);
        *end++ = ',';
    }
    if (flow.hasTimes)
        writeTime(flow.startMs);
    *end++ = ',';
    if (flow.hasTimes)
        writeTime(flow.endMs);
    *end++ = ',';
    end = WriteEndpoint(end, flow.source, flow.sourcePort);
    *end++ = ',';
    end = WriteEndpoint(end, flow.destination, flow.destinationPort);
    *end++ = ',';
    end = WriteNumber(end, flow.octets);
    if (lineEnd.size() > kLineEndRoom) {
        out.append(line, end);
        out += lineEnd;
        return;
    }
    for (const char c : lineEnd)
        *end++ = c;
    out.append(line, end);
}

} // namespace

void AppendFlowText(std::string& out, const ReceivedFlow& flow, DateTimeText& text) {
    AppendFlowParts(out, nullptr, flow, text, {});
}

void AppendFlowLine(std::string& out, std::int64_t timeMs, const ReceivedFlow& flow,
                    DateTimeText& text, std::string_view lineEnd) {
    AppendFlowParts(out, &timeMs, flow, text, lineEnd);
}

namespace {

// Compares rather than divides: octets and ports take no division at all.
std::size_t DecimalDigits(std::uint64_t value) {
    std::size_t digits = 1;
    for (; value >= 10000; value /= 10000)
        digits += 4;
    return digits + (value >= 10) + (value >= 100) + (value >= 1000);
}

// Length of WriteEndpoint's text, counted rather than written for IPv4.
std::size_t EndpointLength(const FlowAddress& address, std::uint16_t port) {
    const std::size_t portLength = 1 + DecimalDigits(port);
    if (address.v6) {
        char text[40];
        return 2 + static_cast<std::size_t>(WriteIPv6(text, address.bytes.data()) - text) +
               portLength;
    }
    return 3 + DecimalDigits(address.bytes[0]) + DecimalDigits(address.bytes[1]) +
           DecimalDigits(address.bytes[2]) + DecimalDigits(address.bytes[3]) + portLength;
}

} // namespace

std::size_t FlowTextUtf16Length(const ReceivedFlow& flow, DateTimeText& text) {
    const std::size_t tailLength = 1 + EndpointLength(flow.source, flow.sourcePort) + 1 +
                                   EndpointLength(flow.destination, flow.destinationPort) + 1 +
                                   DecimalDigits(flow.octets);
    if (!flow.hasTimes)
        return 1 + tailLength;
    return text.Utf16Length(flow.startMs) + 1 + text.Utf16Length(flow.endMs) + tailLength;
}

void AppendEndpointText(std::string& out, const FlowAddress& address, std::uint16_t port) {
    char text[kEndpointRoom];
    out.append(text, WriteEndpoint(text, address, port));
}

void AppendPacketText(std::string& out, std::uint16_t version, std::uint16_t count,
                      std::string_view peer) {
    char head[kPacketHeadRoom];
    out.append(head, WritePacketHead(head, version, count));
    out += peer;
}

std::size_t PacketTextUtf16Length(std::uint16_t version, std::uint16_t count,
                                  std::string_view peer) {
    char head[kPacketHeadRoom];
    return static_cast<std::size_t>(WritePacketHead(head, version, count) - head) +
           static_cast<std::size_t>(Utf16Length(peer));
}
