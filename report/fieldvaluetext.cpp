/*
 * Turns a field value's bytes into text by abstract data type. FieldValueText first checks with
 * Fits that the length suits the type. It then hands integers, floats, booleans, MAC addresses,
 * strings, date-times and addresses to their own formatters, and reads every multi-byte number
 * big-endian. Anything else, and any length that does not fit, becomes plain hex. The overload
 * taking a template field adds the exporter's announced name, escaped like a string value.
 */
#include "report/fieldvaluetext.h"

#include "netflow/recordtimes.h"
#include "report/flowtext.h"
#include "report/ipv4text.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

using netflow::DataType;

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Network order: {0x01, 0x02} gives 258.
std::uint64_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = (value << 8) | b;
    return value;
}

// Takes the enumerators from Unsigned8 to Signed64 as one block, with the signed types at its end.
bool IsInteger(DataType type) {
    return type >= DataType::Unsigned8 && type <= DataType::Signed64;
}

bool IsSigned(DataType type) {
    return type >= DataType::Signed8 && type <= DataType::Signed64;
}

std::string IntegerText(DataType type, std::span<const std::uint8_t> bytes) {
    std::uint64_t value = BigEndian(bytes);
    // 24 characters hold the 20 digits of the largest value and a sign.
    char buffer[24];
    std::to_chars_result end{};
    if (IsSigned(type)) {
        // A reduced-size signed value carries its sign in its first bit.
        const unsigned unused = 64 - 8 * static_cast<unsigned>(bytes.size());
        const std::int64_t signedValue = static_cast<std::int64_t>(value << unused) >> unused;
        end = std::to_chars(buffer, buffer + sizeof buffer, signedValue);
    } else {
        end = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    return std::string(buffer, end.ptr);
}

std::string FloatText(std::span<const std::uint8_t> bytes) {
    char buffer[32];
    std::to_chars_result end{};
    // Four bytes read as a float; any other length that Fits lets through is read as a double.
    if (bytes.size() == 4) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(BigEndian(bytes)));
        end = std::to_chars(buffer, buffer + sizeof buffer, value);
    } else {
        const double value = std::bit_cast<double>(BigEndian(bytes));
        end = std::to_chars(buffer, buffer + sizeof buffer, value);
    }
    return std::string(buffer, end.ptr);
}

// Two hex digits a byte, `separator` between bytes.
std::string HexBytes(std::span<const std::uint8_t> bytes, std::string_view separator) {
    std::string out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += separator;
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 0xF];
    }
    return out;
}

void AppendEscapedByte(std::string& out, std::uint8_t b) {
    out += "\\x";
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
}

// The length of the well-formed UTF-8 sequence at the front of `bytes`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF); 0
// when it is not one.
std::size_t Utf8SequenceLength(std::span<const std::uint8_t> bytes) {
    // ASCII is one byte. low and high narrow the second byte: after E0 it must be A0 or more (no
    // overlong form), after ED at most 9F (no surrogates), after F0 90 or more, and after F4 at
    // most 8F (nothing above U+10FFFF). C0, C1, F5 and above, and stray continuation bytes give 0.
    const std::uint8_t lead = bytes[0];
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off at the end of the value is not well formed.
    if (bytes.size() < length)
        return 0;
    if (bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return 0;
    return length;
}

std::string StringText(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = Utf8SequenceLength(bytes);
        // A bad sequence escapes only its first byte and reading restarts at the next one; control
        // bytes and DEL are escaped too, so a line feed reads "\x0a".
        if (length == 0 || (length == 1 && (bytes[0] < 0x20 || bytes[0] == 0x7F))) {
            AppendEscapedByte(out, bytes[0]);
            bytes = bytes.subspan(1);
            continue;
        }
        // Doubling the backslash leaves "\x" in the output always meaning an escape.
        if (bytes[0] == '\\')
            out += '\\';
        out.append(reinterpret_cast<const char*>(bytes.data()), length);
        bytes = bytes.subspan(length);
    }
    return out;
}

// The size is capped before it is narrowed to 16 bits; an empty value fits only a type whose
// nominal length is 0, so the cases below that read bytes[0] do not see an empty span.
bool Fits(DataType type, std::size_t size) {
    return size <= 0xFFFF && netflow::LengthFits(type, static_cast<std::uint16_t>(size)) &&
           (size > 0 || netflow::NominalLength(type) == 0);
}

} // namespace

std::string HexText(std::span<const std::uint8_t> bytes) {
    return HexBytes(bytes, "");
}

std::string RawBytesText(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return "(no bytes)";
    return HexBytes(bytes, " ");
}

std::string FieldValueText(DataType type, std::span<const std::uint8_t> bytes,
                           DateTimeText& timeText) {
    // The branches below rely on Fits for the lengths they read.
    if (!Fits(type, bytes.size()))
        return HexText(bytes);
    if (IsInteger(type))
        return IntegerText(type, bytes);
    switch (type) {
    case DataType::Float32:
    case DataType::Float64:
        return FloatText(bytes);
    case DataType::Boolean: // RFC 7011 §6.1.5: 1 is true, 2 is false
        if (bytes[0] == 1)
            return "true";
        if (bytes[0] == 2)
            return "false";
        // Any other byte reads as hex, neither true nor false.
        return HexText(bytes);
    case DataType::MacAddress:
        return HexBytes(bytes, ":");
    case DataType::String:
        return StringText(bytes);
    case DataType::DateTimeSeconds:
    case DataType::DateTimeMilliseconds:
    case DataType::DateTimeMicroseconds:
    case DataType::DateTimeNanoseconds:
        // The same instant the flow view and the checks read; a value too far
        // from any date to be one reads as hex.
        if (const std::optional<std::int64_t> ms = netflow::DateTimeInstant(type, bytes))
            return timeText.Format(*ms);
        return HexText(bytes);
    case DataType::Ipv4Address: {
        // The bytes are copied in wire order, as IPv4ToStr takes them.
        std::uint32_t wire = 0;
        std::memcpy(&wire, bytes.data(), 4);
        return IPv4ToStr(wire);
    }
    case DataType::Ipv6Address:
        return IPv6ToStr(bytes.data());
    default:
        return HexText(bytes);
    }
}

std::string FieldValueText(const netflow::TemplateField& field, DataType type,
                           std::span<const std::uint8_t> bytes, DateTimeText& timeText,
                           const AnnouncedNames* names) {
    std::string text = FieldValueText(type, bytes, timeText);
    if (names != nullptr)
        if (const std::string_view name = names->NameOf(field, bytes); !name.empty()) {
            text += " (";
            // The name goes through StringText, so control bytes and invalid UTF-8 in it are
            // escaped as in string values.
            text += StringText({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
            text += ')';
        }
    return text;
}
