/*
 * Checks the flow text builders: IPv6ToStr's shortened address form, AppendFlowText and
 * AppendFlowLine for a ReceivedFlow, and AppendPacketText. IPv6 addresses are built as 16
 * network-order bytes by Groups, and times go through a UTC DateTimeText. The expected texts show
 * fields joined by commas, with an IPv6 address bracketed before its port and empty fields keeping
 * their commas.
 */
#include "report/flowtext.h"
#include "support/utcdatetimetext.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Splits each 16-bit group into its high byte then its low byte, giving the network-order layout
// that IPv6ToStr and FlowAddress::IPv6 take; e.g. 0x0db8 becomes 0x0d, 0xb8.
std::array<std::uint8_t, 16> Groups(std::array<std::uint16_t, 8> groups) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i]);
    }
    return bytes;
}

} // namespace

// A dotted-decimal tail appears only for the mapped form, where five zero groups are followed by
// ffff; the last case, with ffff in groups five and six, stays in hex.
TEST(FlowText, IPv6InItsRfc5952Form) {
    const struct {
        std::array<std::uint16_t, 8> groups;
        const char* text;
    } cases[] = {
        {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0xfe80, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
        // A single zero group is not shortened.
        {{0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}, "2001:db8:0:1:1:1:1:1"},
        // The longest run wins; of equal runs the first.
        {{0x2001, 0, 0, 1, 0, 0, 0, 1}, "2001:0:0:1::1"},
        {{0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}, "2001:db8::1:0:0:1"},
        // Leading zeros dropped, lower case.
        {{0x2001, 0x0DB8, 0x00AB, 0x000C, 0xABCD, 0xEF01, 0x0010, 0x0100},
         "2001:db8:ab:c:abcd:ef01:10:100"},
        // IPv4-mapped addresses end in dotted decimal; other embeddings do not.
        {{0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0280}, "::ffff:192.0.2.128"},
        {{0, 0, 0, 0, 0, 0xffff, 0, 0}, "::ffff:0.0.0.0"},
        {{0, 0, 0, 0, 0xffff, 0xffff, 0xc000, 0x0280}, "::ffff:ffff:c000:280"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IPv6ToStr(Groups(c.groups).data()), c.text);
    }
}

TEST(FlowText, FlowLineForIPv4IPv6AndMissingTimes) {
    DateTimeText text = UtcDateTimeText();
    ReceivedFlow flow;
    // The half second is cut off, so the start prints as 00:00:01.
    flow.startMs = 86'400'000 + 1'500; // 1970-01-02 00:00:01.5
    flow.endMs = 86'400'000 + 3'000;
    const std::uint8_t v4src[4] = {192, 168, 1, 10};
    std::uint32_t wire;
    // Copying the bytes keeps them in memory order, so FlowAddress::IPv4 gets the address as it
    // sits in a packet, whatever the host byte order.
    std::memcpy(&wire, v4src, 4);
    flow.source = FlowAddress::IPv4(wire);
    flow.sourcePort = 1025;
    flow.destination = FlowAddress::IPv6(Groups({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}).data());
    flow.destinationPort = 443;
    // The largest 64-bit value checks that octets print in full as unsigned.
    flow.octets = 18'446'744'073'709'551'615u;

    std::string line;
    AppendFlowText(line, flow, text);
    EXPECT_EQ(line, "1970-01-02 00:00:01,1970-01-02 00:00:03,192.168.1.10:1025,"
                    "[2001:db8::1]:443,18446744073709551615");

    // Without times both time fields are empty, but their commas stay, so the line keeps the same
    // number of columns.
    flow.hasTimes = false;
    line.clear();
    AppendFlowText(line, flow, text);
    EXPECT_EQ(line, ",,192.168.1.10:1025,[2001:db8::1]:443,18446744073709551615");
}

TEST(FlowText, WholeFlowLineWithDateTimeTextsOfEveryLength) {
    // Midnight gives the date alone; a long date pattern gives texts longer
    // than the room a line keeps for them on the stack.
    const char* patterns[] = {"yyyy-MM-dd", "d/M/yy", "dddd, d MMMM yyyy",
                              "'on the day of a long written-out date form that no locale has,' "
                              "dddd, d MMMM yyyy"};
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        DateTimeSettings settings;
        settings.shortDatePattern = QString::fromLatin1(pattern);
        DateTimeText text(settings, QTimeZone::utc());
        ReceivedFlow flow;
        flow.startMs = 86'400'000;        // midnight
        flow.endMs = 86'400'000 + 61'999; // 00:01:01
        flow.source = FlowAddress::IPv4(0x0100000A);
        flow.destination = FlowAddress::IPv4(0x04030201);
        flow.sourcePort = 7;
        flow.destinationPort = 65535;
        flow.octets = 0;
        // 01:00:00 on 2 January; AppendFlowLine puts this time first, before the flow's start and
        // end.
        const std::int64_t timeMs = 86'400'000 + 3'600'000;
        for (const std::string_view lineEnd : {"\n", "\r\n"}) {
            std::string line = "before|";
            AppendFlowLine(line, timeMs, flow, text, lineEnd);
            // The expected text uses text.Format, so this checks how the line is assembled around
            // texts of every length, not date formatting. The line end is appended exactly as
            // given, whether "\n" or "\r\n".
            EXPECT_EQ(line, "before|" + text.Format(timeMs) + ',' + text.Format(flow.startMs) +
                                ',' + text.Format(flow.endMs) + ",10.0.0.1:7,1.2.3.4:65535,0" +
                                std::string(lineEnd));
        }
    }
}

TEST(FlowText, PacketLine) {
    std::string line;
    // The expected text shows the two numbers and the address joined by commas, with no line end.
    AppendPacketText(line, 65535, 0, "10.1.2.3");
    EXPECT_EQ(line, "65535,0,10.1.2.3");
}
