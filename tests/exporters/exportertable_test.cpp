/*
 * Checks the exporter table's text for one stream: each column's cell, the CSV export, the numeric
 * sort values behind some columns, and the line about this computer's own socket. Figures() builds
 * one stream with every cell filled, and each test starts from it and changes only what it checks.
 * UtcText() pins the date text to UTC so that the last-seen instant reads the same on any machine.
 */
#include "exporters/exportertable.h"
#include "exporters/templatetext.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

namespace {

// Default settings in UTC, so lastSeenMs 1'700'000'000'000 reads 2023-11-14 22:13:20 in the
// expected strings.
DateTimeText UtcText() {
    DateTimeSettings settings;
    return DateTimeText(settings, QTimeZone::utc());
}

StreamFigures Figures() {
    StreamFigures f;
    // The last key value 0x0103 is 259, which v9 and IPFIX show whole ("source 259", "domain 259")
    // and v5 shows split into its high and low byte ("engine 1/3").
    f.key = {"192.0.2.1", 2055, 5, true, 0x0103};
    f.unit = SequenceUnit::Flows;
    f.datagrams = 10;
    f.records = 300;
    // The Records/s cell keeps one decimal, so this shows as "4.3".
    f.recordsPerSecond = 4.26;
    f.missed = 12;
    f.outOfOrder = 2;
    f.restarts = 1;
    f.hasClockOffset = true;
    f.clockOffsetMs = -1500;
    f.clockResolutionMs = 1;
    f.sampling.v5Field = 0x8000 | 10; // random, 1 in 10
    // The Malformed cell is the sum of these counts, 1 + 2 + 3 = 6, while MalformedDetail names
    // only the non-zero ones.
    f.malformed = {1, 2, 0, 0, 3};
    f.lastSeenMs = 1'700'000'000'000;
    return f;
}

// An IPv6 sender's colons must not run into the port's (RFC 5952 §6).
TEST(ExporterTable, IPv6ExportersAreBracketedBeforeTheirPort) {
    DateTimeText text = UtcText();
    const struct {
        const char* address;
        const char* cell;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1:2055"},
        {"2001:db8::1", "[2001:db8::1]:2055"},
        {"::1", "[::1]:2055"},
    };
    for (const auto& c : cases) {
        StreamFigures f = Figures();
        f.key.address = c.address;
        EXPECT_EQ(ExporterCellText(f, ExporterColumn::Exporter, text), c.cell);
        // The node text is the same bracketed endpoint followed by the version and the stream.
        EXPECT_EQ(StreamNodeText(f.key), std::string(c.cell) + ", v5, engine 1/3");
    }
}

TEST(ExporterTable, CellsNameUnitsResolutionAndIdentity) {
    DateTimeText text = UtcText();
    StreamFigures f = Figures();
    const auto cell = [&](ExporterColumn c) {
        return ExporterCellText(f, c, text);
    };
    EXPECT_EQ(cell(ExporterColumn::Exporter), "192.0.2.1:2055");
    EXPECT_EQ(cell(ExporterColumn::Version), "v5");
    EXPECT_EQ(cell(ExporterColumn::Stream), "engine 1/3");
    EXPECT_EQ(cell(ExporterColumn::RecordsPerSecond), "4.3");
    EXPECT_EQ(cell(ExporterColumn::Missed), "12 flows");
    EXPECT_EQ(cell(ExporterColumn::ClockOffset), "-1500 ms (1 ms)");
    EXPECT_EQ(cell(ExporterColumn::Malformed), "6");
    EXPECT_EQ(cell(ExporterColumn::LastSeen), "2023-11-14 22:13:20");
    EXPECT_EQ(MalformedDetail(f), "1 shorter than header, 2 cut, 3 bad set length");

    struct Row {
        int version;
        SequenceUnit unit;
        std::uint64_t missed;
        std::int64_t offsetMs;
        int resolutionMs;
        const char* versionText;
        const char* stream;
        const char* missedText;
        const char* offset;
    };
    const Row rows[] = {
        {9, SequenceUnit::Datagrams, 3, 2'999, 1000, "v9", "source 259", "3 datagrams",
         "+2 s (1 s)"},
        {10, SequenceUnit::Records, 1, -1, 1000, "IPFIX", "domain 259", "1 record", "-1 s (1 s)"},
        {10, SequenceUnit::Records, 40, -2'000, 1000, "IPFIX", "domain 259", "40 records",
         "-2 s (1 s)"},
        {5, SequenceUnit::Flows, 1, 12'345, 1, "v5", "engine 1/3", "1 flow", "+12.345 s (1 ms)"},
        {7, SequenceUnit::None, 0, 0, 0, "v7", "", "", ""},
    };
    for (const Row& r : rows) {
        // Rows are labelled by their missed text, which is empty for the last row.
        SCOPED_TRACE(r.missedText);
        f.key.version = r.version;
        f.unit = r.unit;
        f.missed = r.missed;
        // A zero resolution stands for no clock offset here, so the v7 row expects an empty offset
        // cell. At 1 s resolution, 2'999 ms shows as +2 s and -1 ms as -1 s.
        f.hasClockOffset = r.resolutionMs != 0;
        f.clockOffsetMs = r.offsetMs;
        f.clockResolutionMs = r.resolutionMs;
        EXPECT_EQ(cell(ExporterColumn::Version), r.versionText);
        EXPECT_EQ(cell(ExporterColumn::Stream), r.stream);
        EXPECT_EQ(cell(ExporterColumn::Missed), r.missedText);
        EXPECT_EQ(cell(ExporterColumn::ClockOffset), r.offset);
    }
}

// The sampling text contains a comma, so its cell alone is quoted. Agent drops is empty because
// Figures() sets none.
TEST(ExporterTable, CsvHasTheHeaderFirstCrLfLinesAndQuotedCommas) {
    DateTimeText text = UtcText();
    const std::string csv = ExporterTableCsv({Figures()}, text);
    EXPECT_EQ(csv, "Exporter,Version,Stream,Datagrams,Records,Records/s,Missed,Agent drops,"
                   "Out of order,Restarts,Clock offset,Sampling,Malformed,Last seen\r\n"
                   "192.0.2.1:2055,v5,engine 1/3,10,300,4.3,12 flows,,2,1,-1500 ms (1 ms),"
                   "\"random, 1 in 10\",6,2023-11-14 22:13:20\r\n");
}

TEST(ExporterTable, FiguresAndInstantsSortByValueNotByText) {
    DateTimeText text = UtcText();
    StreamFigures low = Figures();
    StreamFigures high = Figures();
    low.records = 9;
    high.records = 10;
    high.lastSeenMs = low.lastSeenMs + 1000;
    // The stream without an offset must rank below even the -5'000'000 ms of the other.
    low.hasClockOffset = false; // no offset sorts first
    high.clockOffsetMs = -5'000'000;
    for (ExporterColumn column :
         {ExporterColumn::Records, ExporterColumn::LastSeen, ExporterColumn::ClockOffset}) {
        const ExporterColumnInfo& info = ExporterColumnOf(column);
        SCOPED_TRACE(info.title);
        // Columns with a sort value compare numbers. Sampling has none.
        ASSERT_NE(info.sortValue, nullptr);
        EXPECT_LT(info.sortValue(low), info.sortValue(high));
    }
    // As text, "9" would sort after "10".
    EXPECT_GT(ExporterCellText(low, ExporterColumn::Records, text),
              ExporterCellText(high, ExporterColumn::Records, text));
    EXPECT_EQ(ExporterColumnOf(ExporterColumn::Sampling).sortValue, nullptr);
}

TEST(ExporterTable, ThisComputerLineSaysDropsAndBuffer) {
    EXPECT_EQ(ThisComputerLine(3, 8 << 20),
              "This computer: 3 datagrams dropped by our socket since start; receive buffer "
              "8192 KiB");
    // "This computer: " is 15 characters, so the next 11 show the singular "1 datagram ".
    EXPECT_EQ(ThisComputerLine(1, 212992).substr(15, 11), "1 datagram ");
    EXPECT_NE(ThisComputerLine(-1, 212992).find("does not say"), std::string::npos);
    // With both drops and buffer at zero, the line says there is no socket.
    EXPECT_NE(ThisComputerLine(0, 0).find("no socket"), std::string::npos);
}

} // namespace
