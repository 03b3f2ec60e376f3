// The exporter checks: each decoded datagram, with what the exporter
// accounting's count of it changed, is checked against what RFC 3954 (v9),
// RFC 7011 (IPFIX) and the v5 format require, and what is wrong is counted
// in a FindingLog per stream and code. The decoder reads the sets, templates
// and records; the checks keep per stream only their sequence and clock
// history and, per template, when it was last defined and where its records'
// times lie. They make no text (see findingtext.h). Listener thread only.
#pragma once

#include "exporters/exporteraccounting.h"
#include "exporters/optionstables.h"
#include "findings/findinglog.h"
#include "findings/timeverdict.h"
#include "netflow/decodedmessage.h"
#include "netflow/messageconsumer.h"
#include "netflow/templatestore.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class FindingChecks : public netflow::MessageConsumer {
public:
    // A data set for an unknown template, or IPFIX uptimes without their
    // boot time, are expected this long after a stream's first datagram.
    static constexpr std::int64_t kStartGraceMs = 60'000;
    // A template in use whose latest definition is older than this.
    static constexpr std::int64_t kTemplateRefreshMs = 30 * 60'000;
    // sFlow: a source's sample pool is judged over this many samples at
    // least, and must grow by half the sampling rate per sample: random
    // sampling makes single steps vary, not the mean.
    static constexpr std::uint32_t kSamplePoolRun = 16;
    // Sources whose sample pools are followed at most per agent.
    static constexpr std::size_t kMaxSflowSources = 1024;
    // Datagrams in a row whose sequence numbers count the wrong unit.
    static constexpr int kSequenceUnitRun = 10;
    // Arrival minus the exporter's clock beyond this, either way.
    static constexpr std::int64_t kClockOffsetMs = 10'000;
    // Templates whose times are remembered at most, in all streams.
    static constexpr std::size_t kMaxTemplates = netflow::kMaxTemplates;

    // The checks ask `accounting` for its count of each message (counted
    // once, whichever consumer comes first): its outcome says whether the
    // stream restarted or missed something.
    // What the exporter announced in its options records comes from
    // `options` (updated once per message, whoever asks first), or from the
    // checks' own tables when none is given.
    FindingChecks(FindingLog& log, ExporterAccounting& accounting, OptionsTables* options = nullptr)
        : log_(log), accounting_(accounting), options_(options ? *options : ownOptions_) {}

    // Checks one decoded datagram.
    void Consume(const netflow::DecodedMessage& message) override;

    // Forgets every stream, as at a new start (the log is reset apart).
    void Reset();

    // Hears every occurrence with its offset, for a tool that explains one
    // datagram (the log keeps only each code's first example per stream).
    using FoundHook = std::function<void(FindingCode code, std::size_t offset)>;
    void SetFoundHook(FoundHook hook) { found_ = std::move(hook); }
    // Whether the last Consume found anything in its datagram: an
    // occurrence the hook would hear, or a gap still missing.
    bool FoundAny() const { return foundAny_; }

private:
    struct TemplateInfo {
        netflow::SharedTemplate layout; // the definition this was made from
        std::int64_t definedMs = 0;     // latest definition or refresh
        // A side of the flow has flowStart/EndSysUpTime (22/21) and no
        // absolute or delta element: its time needs the boot time.
        bool timedByUptimes = false;
        bool hasSystemInit = false; // systemInitTimeMilliseconds (160)
        std::vector<TimeSpot> times;
        // systemInitTimeMilliseconds in the record (IPFIX uptimes count from it).
        std::optional<netflow::KnownField> systemInit;
        // Fields whose numbers name an interface or a sampler (flow templates).
        struct NamedField {
            NamedThing thing = NamedThing::None;
            bool selector = false;    // selectorId (302) rather than samplerId (48)
            std::size_t index = 0;    // in the template
            std::uint32_t offset = 0; // valid when the template has no variable-length field
            std::uint16_t length = 0;
        };
        std::vector<NamedField> named;
    };
    struct SflowPool {
        std::uint32_t rate = 0;
        std::uint32_t firstSequence = 0, firstPool = 0;
        std::uint32_t lastSequence = 0, lastPool = 0;
    };
    struct Stream {
        bool used = false; // false for a place no checked datagram came to yet
        StreamKey key;
        std::array<std::uint32_t, kFindingCodes> rows;
        std::int64_t firstSeenMs = 0;
        // The previous datagram in arrival order: its sequence number and
        // what it would advance by when counted right or wrong.
        bool hasPrevious = false;
        std::uint32_t previousSequence = 0;
        std::uint32_t rightStep = 0;
        std::array<std::uint32_t, 2> wrongSteps{};
        unsigned wrongWays = 0; // bit i: the run fits wrongSteps[i]
        int wrongRun = 0;
        // The exporter's clock of the newest datagram in sequence order.
        bool hasClock = false;
        std::uint32_t clockSequence = 0;
        std::int64_t clockMs = 0;
        std::unordered_map<std::uint16_t, TemplateInfo> templates;
        // sFlow: each source's flow samples since the pool was last judged.
        std::unordered_map<std::uint64_t, SflowPool> sflowPools;
    };
    struct Datagram; // what one check run needs

    // The stream of the message's number; nullptr for one without.
    Stream* StreamOf(const netflow::DecodedMessage& message);
    // Counts `code` once for this datagram; `severity` replaces the code's
    // own for a milder variant of it.
    void Found(Datagram& d, FindingCode code, std::size_t offset, FindingFigures figures = {},
               bool keepLatestFigures = false, std::optional<Severity> severity = {});
    // Every occurrence in this datagram, counted or not: for FoundAny and
    // the hook.
    void Heard(FindingCode code, std::size_t offset);

    void CheckV5(Datagram& d);
    void CheckSflow(Datagram& d); // findings/sflowchecks.cpp
    void CheckSamplePool(Datagram& d, const netflow::SflowSample& sample, std::size_t poolAt);
    void CheckTemplated(Datagram& d);
    void CheckTemplateEvent(Datagram& d, const netflow::TemplateEvent& event);
    void CheckScopes(Datagram& d, const netflow::TemplateEvent& event);
    void CheckTemplateSet(Datagram& d, const netflow::DecodedSet& set);
    void CheckDataSet(Datagram& d, const netflow::DecodedSet& set);
    // Sampler IDs and interface indexes of flow records against what the
    // exporter announced.
    void CheckNamedFields(Datagram& d, const netflow::DecodedSet& set, const TemplateInfo& info);
    void CheckNamedValue(Datagram& d, const TemplateInfo::NamedField& field,
                         const netflow::FieldValue& value, std::uint16_t templateId);
    void CheckTime(Datagram& d, netflow::TimeKind kind, const netflow::FieldValue& start,
                   const netflow::FieldValue& end, const netflow::FieldValue& init);
    static TemplateInfo MakeInfo(netflow::SharedTemplate layout, std::int64_t definedMs);
    // What the checks remember of the template a data set was read with.
    TemplateInfo& TemplateInfoOf(Stream& stream, const netflow::DecodedSet& set,
                                 std::int64_t arrivalMs);
    void CheckSequenceUnit(Datagram& d, std::uint32_t sequence, std::uint32_t rightStep,
                           std::array<std::uint32_t, 2> wrongSteps, bool judgeable);
    void CheckClock(Datagram& d, std::uint32_t sequence, std::int64_t clockMs, int resolutionMs);
    // Forgets the templates a withdrawal took.
    void Forget(Stream& stream, std::span<const std::uint16_t> withdrawn);

    FindingLog& log_;
    ExporterAccounting& accounting_;
    OptionsTables ownOptions_;
    OptionsTables& options_;
    // By stream number (netflow::StreamId).
    std::vector<Stream> streams_;
    bool foundAny_ = false; // in the datagram of the last Consume
    std::size_t templates_ = 0;
    // The times of a template the checks could not keep, for one data set.
    TemplateInfo scratch_;
    FoundHook found_;
};
