// A compact line's length in UTF-16 units, worked out without its text, is
// the length of the text it reads as: what assistive tools' offsets rely on.
#include "report/compactlines.h"
#include "report/utf16text.h"

#include <QTimeZone>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Builds an IPv6 FlowAddress from 16 bytes in wire order.
FlowAddress V6(std::array<std::uint8_t, 16> bytes) {
    return FlowAddress::IPv6(bytes.data());
}

TEST(CompactLineLength, MatchesTheTextForEveryKindOfLineAndDateForm) {
    // The default settings give the plain ASCII form; wide pushes every text part outside ASCII.
    DateTimeSettings plain;
    // Non-ASCII month names, separator (a character beyond the BMP) and AM/PM texts.
    DateTimeSettings wide;
    wide.shortDatePattern = QStringLiteral("d. MMMM yyyy");
    wide.dateLocale = QLocale(QLocale::German, QLocale::Germany);
    wide.twelveHour = true;
    wide.timeSeparator = "\xf0\x9f\x95\x90";
    wide.amText = "\xe5\x8d\x88\xe5\x89\x8d";
    wide.amPmFirst = true;

    // The flows sit around this instant, so date texts use the month name that needs non-ASCII
    // letters.
    const std::int64_t march = 1'709'500'000'123; // 2024-03-03, a month with an umlaut
    ReceivedFlow v4;
    v4.hasTimes = true;
    // Extremes for width: ports 0 and 65535, and octets at the largest 64-bit value, 20 digits.
    v4.startMs = march - 61'000;
    v4.endMs = march - 1;
    v4.source = FlowAddress::IPv4(0x0100000A); // 10.0.0.1
    v4.destination = FlowAddress::IPv4(0x0763A8C0); // 192.168.99.7
    v4.sourcePort = 0;
    v4.destinationPort = 65535;
    v4.octets = 18'446'744'073'709'551'615ULL;
    ReceivedFlow v6;
    v6.source = V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    // Bytes 10 and 11 set to 0xff make an IPv4-mapped address, which has a text form of its own.
    v6.destination = V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7});
    v6.sourcePort = 53;
    v6.octets = 0;

    std::string bytes;
    // The same previous is passed to every write in order, starting from kNoPrevious.
    std::int64_t previous = compact::kNoPrevious;
    compact::WriteFlow(bytes, march, previous, v4);
    compact::WriteFlow(bytes, march + 1000, previous, v6);
    // 43,200,000 ms is 12 hours later, which flips the AM/PM text in the twelve-hour form.
    compact::WritePacket(bytes, march + 43'200'000, previous, 9, 30, "[::1]:2055");
    // Text with two- and four-byte UTF-8 characters and an embedded newline; the next write adds
    // an empty text at time −1.
    compact::WriteText(bytes, 0, previous, "caf\xc3\xa9 \xf0\x9f\x98\x80\n\xe2\x82\xac 5");
    compact::WriteText(bytes, -1, previous, "");

    for (const DateTimeSettings& settings : {plain, wide}) {
        DateTimeText text(settings, QTimeZone("Europe/Berlin"));
        CompactReader reader(bytes);
        CompactRecord record;
        int lines = 0;
        while (!reader.AtEnd()) {
            reader.Next(record);
            std::string made;
            compact::AppendText(made, record, text);
            // The length worked out from the record without making the text must equal the UTF-16
            // length of the text made from it.
            EXPECT_EQ(compact::TextUtf16Length(record, text), Utf16Length(made))
                << "line " << lines << ": " << made;
            // Checks Utf16Length itself against QString, where a character beyond the BMP counts
            // as 2 units though it takes 4 UTF-8 bytes.
            EXPECT_EQ(Utf16Length(made),
                      static_cast<std::uint64_t>(QString::fromStdString(made).size()));
            ++lines;
        }
        // Five writes read back as six records under either settings.
        EXPECT_EQ(lines, 6);
    }
}

} // namespace
