// The exporter checks: each datagram, as the listener hands it over, is
// checked against what RFC 3954 (v9), RFC 7011 (IPFIX) and the v5 format
// require, and what is wrong is counted in a FindingLog per stream and code.
// The checks keep each stream's templates and sequence history of their own;
// they make no text (see findingtext.h). Listener thread only.
#pragma once

#include "exporters/exporteraccounting.h"
#include "findings/findinglog.h"
#include "netflow/flowtemplate.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

class FindingChecks {
public:
    // A data set for an unknown template, or IPFIX uptimes without their
    // boot time, are expected this long after a stream's first datagram.
    static constexpr std::int64_t kStartGraceMs = 60'000;
    // A template in use whose latest definition is older than this.
    static constexpr std::int64_t kTemplateRefreshMs = 30 * 60'000;
    // Datagrams in a row whose sequence numbers count the wrong unit.
    static constexpr int kSequenceUnitRun = 10;
    // Arrival minus the exporter's clock beyond this, either way.
    static constexpr std::int64_t kClockOffsetMs = 10'000;
    // Templates kept at most, per stream and in all, and field specifiers in all.
    static constexpr std::size_t kMaxTemplatesPerStream = 1024;
    static constexpr std::size_t kMaxTemplates = 16384;
    static constexpr std::size_t kMaxFields = 1 << 20;

    explicit FindingChecks(FindingLog& log) : log_(log) {}

    // Checks one datagram from `address`:`port` that arrived at `arrivalMs`;
    // `counted` is what the exporter accounting made of it.
    void Check(std::span<const std::uint8_t> datagram, std::string_view address, std::uint16_t port,
               std::int64_t arrivalMs, const CountOutcome& counted);

    // Forgets every stream, as at a new start (the log is reset apart).
    void Reset();

    // How a record states a flow's start and end.
    enum class TimeKind : std::uint8_t { Seconds, Milliseconds, Ntp, Uptime, Delta };

private:
    // A start and end pair that a template's records carry (the start may
    // be missing), found once when the template is defined.
    struct TimeSpot {
        TimeKind kind;
        netflow::KnownElement start, end;
        bool hasStart = false;
        // Where the values lie in a record of a template without variable-length fields.
        std::uint32_t startOffset = 0, endOffset = 0;
        std::uint16_t startLength = 0, endLength = 0;
    };
    struct TemplateInfo {
        netflow::FlowTemplate layout;
        std::int64_t definedMs = 0;
        bool hasUptimes = false;    // flowStart/EndSysUpTime (22/21)
        bool hasSystemInit = false; // systemInitTimeMilliseconds (160)
        std::vector<TimeSpot> times;
        // systemInitTimeMilliseconds in the record (IPFIX uptimes count from it).
        std::optional<netflow::KnownField> systemInit;
    };
    struct Stream {
        StreamKey key;
        std::array<std::uint32_t, kFindingCodes> rows;
        std::int64_t firstSeenMs = 0;
        // The previous datagram in arrival order: its sequence number and
        // what it would advance by when counted right or wrong.
        bool hasPrevious = false;
        std::uint32_t previousSequence = 0;
        std::uint32_t rightStep = 0;
        std::array<std::uint32_t, 2> wrongSteps{};
        int wrongWay = -1; // which of wrongSteps the run follows
        int wrongRun = 0;
        // The exporter's clock of the newest datagram in sequence order.
        bool hasClock = false;
        std::uint32_t clockSequence = 0;
        std::int64_t clockMs = 0;
        std::unordered_map<std::uint16_t, TemplateInfo> templates;
        bool sawSystemInit = false; // an options record stated it
    };
    struct Datagram; // what one check run needs

    Stream* FindStream(const StreamKey& key, std::int64_t arrivalMs);
    // Counts `code` once for this datagram; `severity` replaces the code's
    // own for a milder variant of it.
    void Found(Datagram& d, FindingCode code, std::size_t offset, FindingFigures figures = {},
               bool keepLatestFigures = false, std::optional<Severity> severity = {});

    void CheckV5(Datagram& d);
    void CheckTemplated(Datagram& d);
    void CheckTemplateSet(Datagram& d, std::size_t at, std::span<const std::uint8_t> body,
                          bool options);
    void CheckDataSet(Datagram& d, std::size_t at, std::uint16_t id,
                      std::span<const std::uint8_t> body);
    void CheckTime(Datagram& d, TimeKind kind, const netflow::FieldValue& start,
                   const netflow::FieldValue& end, const netflow::FieldValue& init);
    static TemplateInfo MakeInfo(netflow::FlowTemplate layout, std::int64_t definedMs);
    void CheckSequenceUnit(Datagram& d, std::uint32_t sequence, std::uint32_t rightStep,
                           std::array<std::uint32_t, 2> wrongSteps, bool judgeable);
    void CheckClock(Datagram& d, std::uint32_t sequence, std::int64_t clockMs, int resolutionMs);
    void Forget(Stream& stream, std::uint16_t templateId);

    FindingLog& log_;
    std::vector<Stream> streams_;
    std::unordered_map<StreamKey, std::size_t, StreamKeyHash> index_;
    std::size_t lastUsed_ = 0;
    std::uint64_t datagrams_ = 0; // since start: the example's number
    std::size_t templates_ = 0;
    std::size_t fields_ = 0;
};
