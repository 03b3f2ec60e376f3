// What the exporter checks can find: a stable code per fault, its severity
// and the RFC section that says what is right. The codes are what users
// filter and script on, so they never change once published.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

enum class Severity { Error, Warning, Note };

enum class FindingCode {
    V5CountRange,
    LengthMismatch,
    V9CountMismatch,
    SequenceUnit,
    SetLength,
    RecordOverrun,
    TemplateIdReserved,
    ScopeCount,
    FieldLength,
    UnknownSetId,
    WithdrawalOverUdp,
    TemplateNotRefreshed,
    DataBeforeTemplate,
    SysUptimeWithoutInit,
    EndBeforeStart,
    EndAfterExport,
    ExportTimeBackwards,
    ClockOffset,
    TemplateRedefined,
    Restart,
    Missed,
    SamplerUnknown,
    InterfaceUnnamed,
    ScopeElement,
    // sFlow v5
    SflowLengthOverrun,
    SflowSampleCount,
    SflowHeaderLength,
    SflowSamplingRateZero,
    SflowSamplePool,
};
inline constexpr std::size_t kFindingCodes = 29;

struct FindingCodeInfo {
    std::string_view code; // e.g. "v9-count-mismatch"
    Severity severity;
    std::string_view reference; // the RFC section, e.g. "RFC 3954 §5.1"
};

const FindingCodeInfo& InfoOf(FindingCode code);
std::string_view SeverityText(Severity severity); // "error", "warning", "note"
std::optional<FindingCode> FindingCodeNamed(std::string_view code);
