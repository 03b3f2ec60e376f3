#include "jsonlines/jsonfieldvalue.h"

#include "jsonlines/rfc3339.h"
#include "netflow/recordtimes.h"
#include "report/datetimetext.h"
#include "report/fieldvaluetext.h"

#include <bit>
#include <cmath>
#include <string>

using netflow::DataType;

namespace {

std::uint64_t BigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = (value << 8) | b;
    return value;
}

void WriteText(JsonWriter& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// The nanoseconds an NTP fraction adds to its whole millisecond
// (RFC 7011 §6.1.9, §6.1.10).
std::int64_t NanosBelowMs(std::span<const std::uint8_t> bytes) {
    const std::uint64_t fraction = BigEndian(bytes.subspan(4, 4));
    return static_cast<std::int64_t>(((fraction * 1'000'000'000) >> 32) % 1'000'000);
}

bool Fits(DataType type, std::size_t size) {
    return size <= 0xFFFF && netflow::LengthFits(type, static_cast<std::uint16_t>(size)) &&
           (size > 0 || netflow::NominalLength(type) == 0);
}

} // namespace

void WriteFieldValue(JsonWriter& writer, DataType type, std::span<const std::uint8_t> bytes) {
    if (!Fits(type, bytes.size())) {
        WriteText(writer, HexText(bytes));
        return;
    }
    switch (type) {
    case DataType::Unsigned8:
    case DataType::Unsigned16:
    case DataType::Unsigned32:
    case DataType::Unsigned64:
        writer.Uint64(BigEndian(bytes));
        return;
    case DataType::Signed8:
    case DataType::Signed16:
    case DataType::Signed32:
    case DataType::Signed64: {
        // A reduced-size signed value carries its sign in its first bit.
        const unsigned unused = 64 - 8 * static_cast<unsigned>(bytes.size());
        writer.Int64(static_cast<std::int64_t>(BigEndian(bytes) << unused) >> unused);
        return;
    }
    case DataType::Float32:
    case DataType::Float64: {
        const double value =
            bytes.size() == 4 ? std::bit_cast<float>(static_cast<std::uint32_t>(BigEndian(bytes)))
                              : std::bit_cast<double>(BigEndian(bytes));
        if (std::isnan(value))
            writer.String("NaN");
        else if (std::isinf(value))
            writer.String(value > 0 ? "Infinity" : "-Infinity");
        else
            writer.Double(value);
        return;
    }
    case DataType::Boolean: // RFC 7011 §6.1.5: 1 is true, 2 is false
        if (bytes[0] == 1 || bytes[0] == 2)
            writer.Bool(bytes[0] == 1);
        else
            WriteText(writer, HexText(bytes));
        return;
    case DataType::DateTimeSeconds:
    case DataType::DateTimeMilliseconds:
    case DataType::DateTimeMicroseconds:
    case DataType::DateTimeNanoseconds: {
        // The instant the flow view and the checks read; hex beyond any date.
        const std::optional<std::int64_t> ms = netflow::DateTimeInstant(type, bytes);
        if (!ms) {
            WriteText(writer, HexText(bytes));
            return;
        }
        std::int64_t ns = *ms * 1'000'000;
        int digits = type == DataType::DateTimeSeconds ? 0 : 3;
        if (type == DataType::DateTimeMicroseconds || type == DataType::DateTimeNanoseconds) {
            ns += NanosBelowMs(bytes);
            digits = type == DataType::DateTimeMicroseconds ? 6 : 9;
        }
        WriteText(writer, Rfc3339(ns, digits));
        return;
    }
    case DataType::MacAddress:
    case DataType::String:
    case DataType::Ipv4Address:
    case DataType::Ipv6Address: {
        // These types read no time: the form is never used.
        thread_local DateTimeText unused(DateTimeSettings{}, QTimeZone::utc());
        WriteText(writer, FieldValueText(type, bytes, unused));
        return;
    }
    default:
        WriteText(writer, HexText(bytes));
        return;
    }
}
