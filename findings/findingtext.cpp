/*
 * Turns Finding rows into text. Each code's sentence is built from its four figures, whose meaning
 * depends on the code and often on a variant figure. FindingCellText calls FindingSentence for the
 * Finding column and picks the other cells straight from the row. FindingsCsv quotes every cell
 * through AppendCsvField and writes the rows under the column titles. WriteFindingsCsv sends that
 * text to a stream and returns the stream's state after flushing.
 */
#include "findings/findingtext.h"

#include "exporters/csvfield.h"
#include "exporters/exportertable.h"
#include "findings/fieldlength.h"
#include "netflow/elementregistry.h"
#include "report/endpointtext.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string N(std::int64_t value) {
    return std::to_string(value);
}

// "3.250 s" for a span in ms.
std::string Seconds(std::int64_t ms) {
    char text[48];
    // Divides as double, so 3250 ms prints "3.250 s"; a negative span prints with a minus sign.
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ms) / 1000);
    return text;
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
    // Only exactly 1 takes the singular, so 0 reads "0 flows".
    return N(n) + " " + (n == 1 ? one : many);
}

std::string UnitText(std::int64_t missed, int unit) {
    // `unit` is a figure cast to SequenceUnit; None, or a value matching no case, falls through to
    // the bare number.
    switch (static_cast<SequenceUnit>(unit)) {
    case SequenceUnit::Flows:
        return Plural(missed, "flow", "flows");
    case SequenceUnit::Datagrams:
        return Plural(missed, "datagram", "datagrams");
    case SequenceUnit::Records:
        return Plural(missed, "record", "records");
    case SequenceUnit::None:
        break;
    }
    return N(missed);
}

std::string SequenceUnitSentence(const FindingFigures& f) {
    // f[2] is how many datagrams in a row showed the pattern, and it is appended to every variant.
    const std::string run = " (" + N(f[2]) + " datagrams in a row)";
    // f[0] selects the wording: 0 for sFlow, 5 and 9 for those versions, and any other value the
    // message wording. f[1] of 0 or nonzero picks between the two wrong units.
    switch (f[0]) {
    case 0: // sFlow
        return (f[1] == 0
                    ? "the datagram sequence number counts samples instead of datagrams"
                    : "the datagram sequence number counts flow samples instead of datagrams") +
               run;
    case 5:
        return "the sequence number counts datagrams instead of flows" + run;
    case 9:
        return (f[1] == 0 ? "the sequence number counts data records instead of datagrams"
                          : "the sequence number counts records instead of datagrams") +
               run;
    default:
        return (f[1] == 0 ? "the sequence number counts messages instead of data records"
                          : "the sequence number counts template records as well as data "
                            "records") +
               run;
    }
}

std::string FieldLengthSentence(const FindingFigures& f) {
    // f[0] is the element ID, named through the registry and followed by its number in brackets.
    const std::string element =
        netflow::ElementName(static_cast<std::uint16_t>(f[0]), 0) + " (" + N(f[0]) + ")";
    // The size quoted comes from the element ID alone, while f[1] carries the length the exporter
    // gave.
    const int size = NominalLengthOf(static_cast<std::uint16_t>(f[0]));
    // f[2] holds the LengthFault; None, or an unlisted value, gives the element text alone.
    switch (static_cast<LengthFault>(f[2])) {
    case LengthFault::VariableOnFixed:
        return element + " has variable length, but its type has a fixed size of " + N(size) +
               " bytes";
    case LengthFault::LongerThanType:
        return element + " is " + N(f[1]) + " bytes long, longer than its type's " + N(size);
    case LengthFault::ReducedSize:
        return element + " is " + N(f[1]) + " bytes long, but its type is " + N(size) +
               " bytes and allows no reduced-size encoding";
    case LengthFault::None:
        break;
    }
    return element;
}

} // namespace

const char* FindingColumnTitle(FindingColumn column) {
    static const char* const kTitles[kFindingColumns] = {"Exporter",   "Stream",    "Severity",
                                                         "Code",       "Finding",   "Count",
                                                         "First seen", "Last seen", "Example"};
    // Indexed by the column's value, so the titles must stay in FindingColumn order and number
    // kFindingColumns.
    return kTitles[static_cast<int>(column)];
}

std::string FindingSentence(const Finding& finding, long long droppedDatagrams) {
    const FindingFigures& f = finding.figures;
    switch (finding.code) {
    case FindingCode::V5CountRange:
        return "count is " + N(f[0]) + ", but a v5 datagram holds 1 to 30 records";
    case FindingCode::LengthMismatch:
        // f[2] is the version. Version 5 compares the datagram size f[0] with the formula result
        // f[1] (count 2 gives 24 + 96 = 120); any other version compares it with the header's
        // length field.
        if (f[2] == 5)
            return "the datagram is " + N(f[0]) + " bytes, but 24 + 48 × count makes " + N(f[1]);
        return "the message length says " + N(f[1]) + " bytes, but the datagram is " + N(f[0]) +
               " bytes";
    case FindingCode::V9CountMismatch: {
        std::string text =
            "count is " + N(f[0]) + " but the datagram holds " + Plural(f[1], "record", "records");
        // f[2] is the FlowSet count. When count equals it but not the records, as with count 3, 3
        // FlowSets and 5 records, the count went per FlowSet. Otherwise a nonzero f[3] says count
        // left out the f[1] - f[0] template and options records.
        if (f[0] == f[2] && f[0] != f[1])
            text += ": count equals the number of FlowSets";
        else if (f[3] != 0)
            text +=
                ": count holds the flow records alone, without the " +
                Plural(f[1] - f[0], "template or options record", "template and options records");
        return text;
    }
    case FindingCode::SequenceUnit:
        return SequenceUnitSentence(f);
    case FindingCode::SetLength:
        // A length under 4 cannot hold the set header. Otherwise f[1] is the room left in the
        // message, and f[2] is the set ID in both wordings.
        if (f[0] < 4)
            return "set " + N(f[2]) + " has length " + N(f[0]) + ", below its 4-byte header";
        return "set " + N(f[2]) + " has length " + N(f[0]) + " but only " + N(f[1]) +
               " bytes are left in the message";
    case FindingCode::RecordOverrun:
        // An f[2] of 1 marks a template set; any other value reads as a data set whose ID is f[1].
        if (f[2] == 1)
            return "a template set ends inside a template record (" +
                   Plural(f[0], "byte", "bytes") + " left)";
        return "data set " + N(f[1]) + " holds " + Plural(f[0], "byte", "bytes") +
               " after its last whole record that cannot be padding";
    case FindingCode::TemplateIdReserved:
        return "template ID " + N(f[0]) + " is below 256";
    case FindingCode::ScopeCount:
        if (f[0] == 0)
            return "options template " + N(f[2]) + " has a scope count of 0";
        return "options template " + N(f[2]) + " has " + N(f[0]) + " scopes but " +
               Plural(f[1], "field", "fields") + " in all";
    case FindingCode::FieldLength:
        return FieldLengthSentence(f);
    case FindingCode::UnknownSetId:
        return "set ID " + N(f[0]) + " is reserved; the set was skipped";
    case FindingCode::WithdrawalOverUdp:
        return "template " + N(f[0]) +
               " was withdrawn over UDP, where withdrawals must not be sent";
    case FindingCode::TemplateNotRefreshed:
        return "template " + N(f[0]) + " was last defined " + N(f[1]) +
               " s ago while its data keeps coming";
    case FindingCode::DataBeforeTemplate:
        return "data for template " + N(f[0]) +
               " arrived, but the template has not come in over a minute";
    case FindingCode::SysUptimeWithoutInit:
        return "template " + N(f[0]) +
               " times flows by uptime (elements 22/21) but no systemInitTimeMilliseconds came";
    case FindingCode::EndBeforeStart:
        // f[2] selects the wording: 0 prints both uptimes in ms, 2 prints the difference divided
        // by 1000, and any other value prints the start minus the end in seconds.
        if (f[2] == 0)
            return "a flow ends at uptime " + N(f[1]) + " ms, before its start at " + N(f[0]) +
                   " ms";
        if (f[2] == 2)
            return "a flow ends " + N((f[1] - f[0]) / 1000) + " ms before it starts";
        return "a flow ends " + Seconds(f[0] - f[1]) + " before it starts";
    case FindingCode::EndAfterExport:
        if (f[2] == 0)
            return "a flow's last switched " + N(f[0]) + " ms lies beyond the header's uptime " +
                   N(f[1]) + " ms";
        return "a flow ends " + Seconds(f[0] - f[1]) + " after the export time";
    case FindingCode::ExportTimeBackwards:
        return "the exporter's clock went back " + Seconds(f[0]) + " against the previous datagram";
    case FindingCode::ClockOffset:
        // The sign is written separately from the formatted magnitude, so -1500 ms reads "-1.500
        // s" and 0 reads "+0.000 s".
        return "arrival minus the exporter's clock is " + std::string(f[0] >= 0 ? "+" : "-") +
               Seconds(std::llabs(f[0]));
    case FindingCode::TemplateRedefined:
        return "template " + N(f[0]) + " was redefined with other fields";
    case FindingCode::Restart:
        return "the stream restarted: its sequence number went far back or further ahead than the "
               "exporter could send, or its uptime dropped";
    case FindingCode::Missed: {
        std::string text = "the sequence numbers say " + UnitText(f[0], static_cast<int>(f[1])) +
                           " never arrived; ";
        // A negative value means the system gave no drop figure; -1 is passed for that case.
        if (droppedDatagrams < 0)
            return text + "the system does not say what this computer's socket dropped";
        return text + "this computer's socket dropped " +
               Plural(droppedDatagrams, "datagram", "datagrams") + " since start";
    }
    case FindingCode::SamplerUnknown:
        // A nonzero f[2] names a selector and zero a sampler; f[1] is the template the record came
        // from.
        return "a record of template " + N(f[1]) + " names " + (f[2] ? "selector " : "sampler ") +
               N(f[0]) + ", which no options record announced";
    case FindingCode::InterfaceUnnamed:
        return "interface " + N(f[0]) + " is used in flows of template " + N(f[1]) +
               ", but the exporter's interface table does not name it";
    case FindingCode::ScopeElement:
        // An f[2] of 9 prints f[1] as a bare scope type number outside 1 to 5; any other value
        // names f[1] as an element through the registry.
        if (f[2] == 9)
            return "options template " + N(f[0]) + " has scope type " + N(f[1]) +
                   ", which is none of System, Interface, Line Card, Cache and Template (1-5)";
        return "options template " + N(f[0]) + " is scoped by " +
               netflow::ElementName(static_cast<std::uint16_t>(f[1]), 0) + " (" + N(f[1]) +
               "), which identifies nothing an option can apply to";
    case FindingCode::SflowLengthOverrun:
        return f[0] == 0 ? "a sample's length runs past the datagram, or leaves no room for its "
                           "fields"
                         : "a record's length runs past its sample, or is too short for its format";
    case FindingCode::SflowSampleCount:
        // An f[2] of 0 means the datagram's sample count; any other value means a sample's record
        // count.
        if (f[2] == 0)
            return "the datagram says " + Plural(f[0], "sample", "samples") + " but holds " +
                   N(f[1]);
        return "a sample says " + Plural(f[0], "record", "records") + " but holds " + N(f[1]);
    case FindingCode::SflowHeaderLength:
        return "a sampled header is " + Plural(f[0], "byte", "bytes") +
               ", longer than the frame's " + N(f[1]);
    case FindingCode::SflowSamplingRateZero:
        return "a flow sample of source " + N(f[0]) + " has a sampling rate of 0";
    case FindingCode::SflowSamplePool:
        // f[1] is the pool growth, f[2] the rate and f[3] the samples spanned. For example, growth
        // of 50 over 10 samples at 1 in 100 falls short of the 1000 expected.
        return "source " + N(f[0]) + "'s sample pool grew by " + N(f[1]) + " over " +
               Plural(f[3], "sample", "samples") + " at 1 in " + N(f[2]) +
               ", less than the sampling rate per sample";
    }
    // Reached only for a code value outside the enum, and gives an empty sentence.
    return {};
}

std::string FindingCellText(const Finding& finding, FindingColumn column, DateTimeText& timeText,
                            long long droppedDatagrams) {
    switch (column) {
    case FindingColumn::Exporter:
        if (finding.stream.sflow) // the agent, whichever port it sends from
            return finding.stream.address;
        return EndpointText(finding.stream.address, finding.stream.port);
    case FindingColumn::Stream:
        // sFlow rows name the protocol without reading the version field; other rows name it from
        // the stream's version.
        return (finding.stream.sflow ? std::string("sFlow v5")
                                     : VersionText(finding.stream.version)) +
               " " + StreamText(finding.stream);
    case FindingColumn::Severity:
        return std::string(SeverityText(finding.severity));
    case FindingColumn::Code:
        return std::string(InfoOf(finding.code).code);
    case FindingColumn::Finding:
        return FindingSentence(finding, droppedDatagrams);
    case FindingColumn::Count:
        return std::to_string(finding.count);
    case FindingColumn::FirstSeen:
        return timeText.Format(finding.firstSeenMs);
    case FindingColumn::LastSeen:
        return timeText.Format(finding.lastSeenMs);
    // This is the datagram number and byte offset of the occurrence that started the row.
    case FindingColumn::Example:
        return "datagram " + std::to_string(finding.exampleDatagram) + ", byte " +
               std::to_string(finding.exampleOffset);
    }
    return {};
}

std::string FindingsCsv(const std::vector<Finding>& findings, DateTimeText& timeText,
                        long long droppedDatagrams, std::string_view lineEnd) {
    std::string out;
    // The header row uses the same separator and quoting as the data rows, so every line has
    // kFindingColumns fields.
    for (int c = 0; c < kFindingColumns; ++c) {
        if (c > 0)
            out += ',';
        AppendCsvField(out, FindingColumnTitle(static_cast<FindingColumn>(c)));
    }
    out += lineEnd;
    for (const Finding& finding : findings) {
        for (int c = 0; c < kFindingColumns; ++c) {
            if (c > 0)
                out += ',';
            AppendCsvField(out, FindingCellText(finding, static_cast<FindingColumn>(c), timeText,
                                                droppedDatagrams));
        }
        out += lineEnd;
    }
    return out;
}

bool WriteFindingsCsv(std::ostream& out, const std::vector<Finding>& findings,
                      DateTimeText& timeText, long long droppedDatagrams) {
    // Uses the default "\r\n" line end.
    out << FindingsCsv(findings, timeText, droppedDatagrams);
    out.flush();
    // This is the stream's state after the flush, so a failure that happened earlier on `out` also
    // gives false.
    return static_cast<bool>(out);
}
