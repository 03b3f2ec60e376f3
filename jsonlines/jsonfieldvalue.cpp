/*
 * Turns one field's raw bytes into JSON text appended to a caller's string, choosing the form by
 * the element's data type. AppendFieldValue first checks the byte length against the type with
 * Fits and falls back to quoted hex when it does not fit; otherwise it hands the bytes to the
 * numeric, boolean, date-time, IPv4 or text writers below. Date-times go through a per-thread
 * Rfc3339Text that keeps its last second's text, while strings, MACs and IPv6 addresses take the
 * shared field text and pass it through AppendJsonString.
 */
#include "jsonlines/jsonfieldvalue.h"

#include "jsonlines/rfc3339.h"
#include "netflow/recordtimes.h"
#include "report/datetimetext.h"
#include "report/fieldvaluetext.h"

#include <bit>
#include <charconv>
#include <cmath>

using netflow::DataType;

namespace {

// Reads the bytes as one unsigned big-endian number: {0x01, 0x02} gives 0x0102, which is 258.
// Beyond eight bytes the first ones are shifted out.
std::uint64_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = (value << 8) | b;
    return value;
}

// Writes the number's decimal text straight from a stack buffer; to_chars adds no terminator, so
// the append takes the range up to the returned end.
template <typename Number> void AppendNumber(std::string& out, Number value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// Text that needs no escaping: hex, addresses, times.
void AppendPlain(std::string& out, std::string_view text) {
    out += '"';
    out += text;
    out += '"';
}

void AppendIpv4(std::string& out, std::span<const std::uint8_t> bytes) {
    out += '"';
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0)
            out += '.';
        AppendNumber(out, static_cast<unsigned>(bytes[i]));
    }
    out += '"';
}

// The nanoseconds an NTP fraction adds to its whole millisecond
// (RFC 7011 §6.1.9, §6.1.10).
std::int64_t NanosBelowMs(std::span<const std::uint8_t> bytes) {
    // The fraction is 32 bits, so fraction times 10^9 stays below 2^62 and cannot overflow. A
    // fraction worth 1,500,000 ns yields 500,000 here, because the whole millisecond is already
    // counted in the instant.
    const std::uint64_t fraction = BigEndian(bytes.subspan(4, 4));
    return static_cast<std::int64_t>(((fraction * 1'000'000'000) >> 32) % 1'000'000);
}

// True when the length may be read as the type: the 0xFFFF bound keeps the cast to 16 bits from
// wrapping, and an empty value passes only for a type whose nominal length is zero.
bool Fits(DataType type, std::size_t size) {
    return size <= 0xFFFF && netflow::LengthFits(type, static_cast<std::uint16_t>(size)) &&
           (size > 0 || netflow::NominalLength(type) == 0);
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendFieldValue(std::string& out, DataType type, std::span<const std::uint8_t> bytes) {
    // A length the type cannot take is shown as hex rather than read, so no branch below sees a
    // wrong-sized value.
    if (!Fits(type, bytes.size())) {
        AppendPlain(out, HexText(bytes));
        return;
    }
    switch (type) {
    case DataType::Unsigned8:
    case DataType::Unsigned16:
    case DataType::Unsigned32:
    case DataType::Unsigned64:
        AppendNumber(out, BigEndian(bytes));
        return;
    case DataType::Signed8:
    case DataType::Signed16:
    case DataType::Signed32:
    case DataType::Signed64: {
        // A reduced-size signed value carries its sign in its first bit.
        const unsigned unused = 64 - 8 * static_cast<unsigned>(bytes.size());
        AppendNumber(out, static_cast<std::int64_t>(BigEndian(bytes) << unused) >> unused);
        return;
    }
    case DataType::Float32:
    case DataType::Float64: {
        // A four-byte value is read as a float even for Float64, as reduced-size encoding allows,
        // and is widened to double for printing.
        const double value =
            bytes.size() == 4 ? std::bit_cast<float>(static_cast<std::uint32_t>(BigEndian(bytes)))
                              : std::bit_cast<double>(BigEndian(bytes));
        // JSON has no NaN or infinity, so these go out as strings.
        if (std::isnan(value))
            out += "\"NaN\"";
        else if (std::isinf(value))
            out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        else
            AppendNumber(out, value); // shortest exact form, valid JSON
        return;
    }
    case DataType::Boolean: // RFC 7011 §6.1.5: 1 is true, 2 is false
        // Any byte other than 1 or 2 is shown as hex.
        if (bytes[0] == 1 || bytes[0] == 2)
            out += bytes[0] == 1 ? "true" : "false";
        else
            AppendPlain(out, HexText(bytes));
        return;
    case DataType::DateTimeSeconds:
    case DataType::DateTimeMilliseconds:
    case DataType::DateTimeMicroseconds:
    case DataType::DateTimeNanoseconds: {
        // The instant the flow view and the checks read; hex beyond any date.
        // RFC 3339 writes years 0000 to 9999 only.
        constexpr std::int64_t kYear0Ms = -62'167'219'200'000, kYear10000Ms = 253'402'300'800'000;
        const std::optional<std::int64_t> ms = netflow::DateTimeInstant(type, bytes);
        // An instant that could not be read, or lies outside the years RFC 3339 can write, is
        // shown as hex.
        if (!ms || *ms < kYear0Ms || *ms >= kYear10000Ms) {
            AppendPlain(out, HexText(bytes));
            return;
        }
        std::int64_t ns = *ms * 1'000'000;
        // The digit count follows the type's precision; for micro- and nanoseconds the part below
        // the millisecond is added from the NTP fraction.
        int digits = type == DataType::DateTimeSeconds ? 0 : 3;
        if (type == DataType::DateTimeMicroseconds || type == DataType::DateTimeNanoseconds) {
            ns += NanosBelowMs(bytes);
            digits = type == DataType::DateTimeMicroseconds ? 6 : 9;
        }
        // One per thread, so its cached second is shared by every field one thread writes and
        // never by two threads.
        thread_local Rfc3339Text times;
        out += '"';
        times.Append(out, ns, digits);
        out += '"';
        return;
    }
    case DataType::Ipv4Address:
        AppendIpv4(out, bytes);
        return;
    case DataType::MacAddress:
    case DataType::String:
    case DataType::Ipv6Address: {
        // These types read no time: the form is never used.
        thread_local DateTimeText unused(DateTimeSettings{}, QTimeZone::utc());
        AppendJsonString(out, FieldValueText(type, bytes, unused));
        return;
    }
    default:
        AppendPlain(out, HexText(bytes));
        return;
    }
}
