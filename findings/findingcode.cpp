/*
 * Maps each FindingCode to its published text code, its default severity and the reference that
 * states the rule, all held in one table indexed by the enum's value. InfoOf reads that table
 * directly. FindingCodeNamed searches it to turn a user's code text back into the enum.
 * SeverityText names a severity. Because the table is indexed by the enum, its rows must stay in
 * enum order and number exactly kFindingCodes; a row out of place would give another code's text
 * and severity.
 */
#include "findings/findingcode.h"

namespace {

// In the order of FindingCode.
constexpr FindingCodeInfo kInfo[kFindingCodes] = {
    {"v5-count-range", Severity::Error, "NetFlow v5 format (no RFC): count 1 to 30"},
    {"length-mismatch", Severity::Error, "RFC 7011 §3.1 (Length); NetFlow v5: 24 + 48 × count"},
    {"v9-count-mismatch", Severity::Error, "RFC 3954 §5.1 (Count)"},
    {"sequence-unit", Severity::Error,
     "RFC 3954 §5.1 and RFC 7011 §3.1 (Sequence Number); sFlow v5 sample_datagram_v5 "
     "(sequence_number)"},
    {"set-length", Severity::Error, "RFC 7011 §3.3.2, RFC 3954 §5.3 (Length)"},
    {"record-overrun", Severity::Error, "RFC 7011 §3.3.1 (Padding), RFC 3954 §5.3"},
    {"template-id-reserved", Severity::Error, "RFC 7011 §3.4.1, RFC 3954 §5.2 (Template ID)"},
    {"scope-count", Severity::Error, "RFC 7011 §3.4.2.2 (Scope Field Count)"},
    {"field-length", Severity::Error, "RFC 7011 §6.2 (reduced-size encoding), RFC 7012 §3.1"},
    {"unknown-set-id", Severity::Warning, "RFC 7011 §3.3.2, RFC 3954 §5.3 (Set ID)"},
    {"withdrawal-over-udp", Severity::Warning, "RFC 7011 §8.4"},
    {"template-not-refreshed", Severity::Warning, "RFC 7011 §8.4, RFC 3954 §7"},
    {"data-before-template", Severity::Warning, "RFC 7011 §8, RFC 5471 §3"},
    {"sysuptime-without-init", Severity::Warning, "RFC 7012 §4 (IANA elements 21, 22 and 160)"},
    {"end-before-start", Severity::Error, "RFC 5471 §3, RFC 7012 §4 (flow start and end)"},
    {"end-after-export", Severity::Warning, "RFC 7011 §3.1 (Export Time), RFC 3954 §5.1"},
    {"export-time-backwards", Severity::Warning, "RFC 7011 §3.1, RFC 3954 §5.1"},
    {"clock-offset", Severity::Warning, "RFC 7011 §3.1 (Export Time), RFC 5471 §3"},
    {"template-redefined", Severity::Note, "RFC 7011 §8.1, RFC 3954 §7"},
    {"restart", Severity::Note, "RFC 3954 §5.1 (SysUptime), RFC 7011 §3.1 (Sequence Number)"},
    {"missed", Severity::Warning, "RFC 7011 §3.1, RFC 3954 §5.1 (Sequence Number)"},
    {"sampler-unknown", Severity::Warning, "RFC 3954 §6.1, RFC 7011 §3.4.2 (options records)"},
    {"interface-unnamed", Severity::Note, "RFC 7012 §5 (interfaceName, ingressInterface)"},
    {"scope-element", Severity::Warning,
     "RFC 7011 §3.4.2.1 (Scope), RFC 3954 §6.1 (Scope Field Type)"},
    // The sFlow Version 5 memo of July 2004 names its structures, not sections.
    {"sflow-length-overrun", Severity::Error,
     "sFlow v5 sample_record, flow_record and counter_record (length)"},
    {"sflow-sample-count", Severity::Error,
     "sFlow v5 sample_datagram_v5 (samples), flow_sample and counters_sample (records)"},
    {"sflow-header-length", Severity::Error, "sFlow v5 sampled_header (frame_length, header)"},
    {"sflow-sampling-rate-zero", Severity::Error, "sFlow v5 flow_sample (sampling_rate)"},
    {"sflow-sample-pool", Severity::Warning, "sFlow v5 flow_sample (sample_pool)"},
};

} // namespace

const FindingCodeInfo& InfoOf(FindingCode code) {
    // The caller must pass a declared enumerator: the cast value indexes the table with no range
    // check, so V5CountRange (0) reads the first row and SflowSamplePool (28) the last.
    return kInfo[static_cast<std::size_t>(code)];
}

std::string_view SeverityText(Severity severity) {
    switch (severity) {
    case Severity::Error:
        return "error";
    case Severity::Warning:
        return "warning";
    case Severity::Note:
        return "note";
    }
    // Reached only for a value outside the three enumerators, and gives an empty view.
    return {};
}

std::optional<FindingCode> FindingCodeNamed(std::string_view code) {
    // The comparison is exact and case-sensitive, so "V5-count-range" finds nothing. The index
    // found is the enum's value because the rows follow enum order; for example, "length-mismatch"
    // sits at row 1 and gives LengthMismatch.
    for (std::size_t i = 0; i < kFindingCodes; ++i)
        if (kInfo[i].code == code)
            return static_cast<FindingCode>(i);
    // Unknown text gives no code rather than a default, so a caller can reject it.
    return std::nullopt;
}
