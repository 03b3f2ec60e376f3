/*
 * Checks FieldValueText, which turns a field's raw bytes into text according to its netflow
 * DataType, along with the RawBytesText and HexText helpers. Each row pairs a type and its bytes
 * with the expected text. Date-time rows are read through the UTC formatter from UtcDateTimeText,
 * so they do not depend on the machine's zone. Rows whose length does not fit their type fall back
 * to lower-case hex of the bytes.
 */
#include "report/fieldvaluetext.h"
#include "support/utcdatetimetext.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using netflow::DataType;

TEST(FieldValueText, EachDataTypeReadsAsItsValue) {
    struct Row {
        DataType type;
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // Only Boolean 1 reads as true and 2 as false; 0 falls back to hex. In strings, invalid UTF-8
    // and control bytes become lower-case \xNN and a backslash is doubled, so escaped text cannot
    // be confused with a literal backslash sequence. The sub-second parts of the date-time rows do
    // not appear, because the texts stop at whole seconds.
    const Row rows[] = {
        {DataType::Unsigned64, {0, 0, 0, 0, 0, 0, 0x12, 0x34}, "4660"},
        {DataType::Unsigned64,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "18446744073709551615"},
        // Reduced-size encoding: four octets of an unsigned64.
        {DataType::Unsigned64, {0x00, 0x01, 0x00, 0x00}, "65536"},
        {DataType::Unsigned8, {200}, "200"},
        {DataType::Signed32, {0xFF, 0xFF, 0xFF, 0xFE}, "-2"},
        // A reduced-size signed value keeps its sign.
        {DataType::Signed64, {0x80, 0x00}, "-32768"},
        {DataType::Signed16, {0x7F, 0xFF}, "32767"},
        {DataType::Float32, {0x3F, 0xC0, 0, 0}, "1.5"},
        {DataType::Float64, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, "3.141592653589793"},
        {DataType::Float64, {0xC0, 0x20, 0, 0}, "-2.5"}, // sent as float32
        {DataType::Boolean, {1}, "true"},
        {DataType::Boolean, {2}, "false"},
        {DataType::Boolean, {0}, "00"},
        {DataType::MacAddress, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "00:11:22:33:44:55"},
        {DataType::Ipv4Address, {192, 0, 2, 1}, "192.0.2.1"},
        {DataType::Ipv6Address,
         {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         "2001:db8::1"},
        {DataType::String, {'e', 't', 'h', '0'}, "eth0"},
        {DataType::String, {0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},
        // Invalid UTF-8 (a lone continuation byte, an overlong form, a cut
        // sequence), control bytes and the escape character itself.
        {DataType::String, {'a', 0x80, 'b', 0xC0, 0xAF, 0xE2, 0x82}, "a\\x80b\\xc0\\xaf\\xe2\\x82"},
        {DataType::String, {'x', 0x00, '\n', '\\'}, "x\\x00\\x0a\\\\"},
        {DataType::String, {}, ""},
        {DataType::DateTimeSeconds, {0x65, 0x92, 0x9E, 0x05}, "2024-01-01 11:12:05"},
        {DataType::DateTimeMilliseconds,
         {0x00, 0x00, 0x01, 0x8C, 0xC4, 0xB9, 0x44, 0xC2},
         "2024-01-01 11:12:05"},
        // NTP: 2024-01-01 11:12:05 UTC, half a second.
        {DataType::DateTimeMicroseconds,
         {0xE9, 0x3D, 0x1C, 0x85, 0x80, 0, 0, 0},
         "2024-01-01 11:12:05"},
        {DataType::DateTimeNanoseconds,
         {0xE9, 0x3D, 0x1C, 0x85, 0, 0, 0, 0},
         "2024-01-01 11:12:05"},
        {DataType::OctetArray, {0xDE, 0xAD, 0x00, 0x0F}, "dead000f"},
        {DataType::BasicList, {0xFF, 0x00}, "ff00"},
        // A length that does not fit the type reads as hex, not as a guess.
        {DataType::Ipv4Address, {10, 0, 0}, "0a0000"},
        {DataType::Ipv6Address, {0x20, 0x01, 0x0d, 0xb8}, "20010db8"},
        {DataType::Unsigned32, {1, 2, 3, 4, 5}, "0102030405"},
        {DataType::Unsigned32, {}, ""},
        {DataType::DateTimeMilliseconds, {1, 2, 3, 4}, "01020304"},
        {DataType::MacAddress, {1, 2, 3}, "010203"},
    };
    // One formatter serves every date-time row in the table.
    DateTimeText text = UtcDateTimeText();
    for (const Row& row : rows) {
        // The trace names the type and input bytes, so a failing row can be found without an
        // index.
        SCOPED_TRACE(std::string(netflow::DataTypeName(row.type)) + " " + RawBytesText(row.bytes));
        EXPECT_EQ(FieldValueText(row.type, row.bytes, text), row.text);
    }
}

// RawBytesText separates bytes with spaces and gives "(no bytes)" for empty input, while HexText
// joins the same bytes with no separator.
TEST(FieldValueText, RawBytesForTheTooltip) {
    const std::vector<std::uint8_t> bytes{0x0A, 0xFF, 0x00};
    EXPECT_EQ(RawBytesText(bytes), "0a ff 00");
    EXPECT_EQ(RawBytesText({}), "(no bytes)");
    EXPECT_EQ(HexText(bytes), "0aff00");
}
