// The Findings table's texts: cells, the RFC reference of every code, and the
// CSV that Copy, Save and the command line write.
#include "findings/findingtext.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <set>
#include <sstream>

namespace {

// Uses default date-time settings in UTC, so each time cell is compared with what the same
// formatter gives for that instant.
DateTimeText UtcText() {
    return DateTimeText(DateTimeSettings{}, QTimeZone::utc());
}

// A v9 count-mismatch finding seen 12 times over one minute; the first two figures show up in the
// sentence as the stated count (2) and the records held (31).
Finding CountFinding() {
    Finding f;
    f.stream = {"192.0.2.1", 2055, 9, true, 7};
    f.code = FindingCode::V9CountMismatch;
    f.count = 12;
    f.firstSeenMs = 1'700'000'000'000;
    f.lastSeenMs = 1'700'000'060'000;
    f.exampleDatagram = 3;
    f.exampleOffset = 2;
    f.figures = {2, 31, 2};
    return f;
}

TEST(FindingText, CellsAndCsvOfAFinding) {
    DateTimeText text = UtcText();
    const Finding f = CountFinding();
    const auto cell = [&](FindingColumn c) {
        return FindingCellText(f, c, text, 0);
    };
    EXPECT_EQ(cell(FindingColumn::Exporter), "192.0.2.1:2055");
    // An IPv6 address is bracketed in the Exporter cell so that the colon before the port stays
    // unambiguous.
    Finding v6 = f;
    v6.stream.address = "2001:db8::1";
    EXPECT_EQ(FindingCellText(v6, FindingColumn::Exporter, text, 0), "[2001:db8::1]:2055");
    EXPECT_EQ(cell(FindingColumn::Stream), "v9 source 7");
    EXPECT_EQ(cell(FindingColumn::Severity), "error");
    EXPECT_EQ(cell(FindingColumn::Code), "v9-count-mismatch");
    EXPECT_EQ(cell(FindingColumn::Finding),
              "count is 2 but the datagram holds 31 records: count equals the number of FlowSets");
    EXPECT_EQ(cell(FindingColumn::Count), "12");
    EXPECT_EQ(cell(FindingColumn::FirstSeen), text.Format(f.firstSeenMs));
    EXPECT_EQ(cell(FindingColumn::Example), "datagram 3, byte 2");

    // The CSV has a fixed header, fields joined by commas and CRLF line ends; the Example cell
    // holds a comma, so it is written in quotes.
    std::ostringstream out;
    ASSERT_TRUE(WriteFindingsCsv(out, {f}, text, 0));
    const std::string csv = out.str();
    const std::string header =
        "Exporter,Stream,Severity,Code,Finding,Count,First seen,Last seen,Example\r\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    EXPECT_EQ(csv.substr(header.size()),
              "192.0.2.1:2055,v9 source 7,error,v9-count-mismatch,count is 2 but the datagram "
              "holds 31 records: count equals the number of FlowSets,12," +
                  text.Format(f.firstSeenMs) + "," + text.Format(f.lastSeenMs) +
                  ",\"datagram 3, byte 2\"\r\n");
    EXPECT_TRUE(AnyErrorFinding({f}));
}

// Walks every code by index from 0 to kFindingCodes - 1, so each value in that range must name a
// code with its own info.
TEST(FindingText, EveryCodeHasItsNameSeverityReferenceAndASentence) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < kFindingCodes; ++i) {
        const auto code = static_cast<FindingCode>(i);
        const FindingCodeInfo& info = InfoOf(code);
        SCOPED_TRACE(std::string(info.code));
        // Each short name is unique, and looking a name up again gives back the same code.
        EXPECT_TRUE(names.insert(info.code).second);
        EXPECT_EQ(FindingCodeNamed(info.code), code);
        EXPECT_TRUE(info.reference.find("RFC") != std::string_view::npos ||
                    info.reference.starts_with("sFlow v5"));
        Finding f;
        f.code = code;
        // A sentence is made even for a finding with no figures set.
        EXPECT_FALSE(FindingSentence(f, -1).empty());
    }
    EXPECT_EQ(InfoOf(FindingCode::TemplateNotRefreshed).severity, Severity::Warning);
    EXPECT_EQ(InfoOf(FindingCode::Restart).severity, Severity::Note);
    // With its severity set to Warning, the finding does not count as an error.
    Finding warning;
    warning.code = FindingCode::ClockOffset;
    warning.severity = Severity::Warning;
    EXPECT_FALSE(AnyErrorFinding({warning}));
    EXPECT_FALSE(FindingCodeNamed("no-such-code"));
}

} // namespace
