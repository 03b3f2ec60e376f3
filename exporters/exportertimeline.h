// Every tracked stream over time (see exporters/streamtimeline.h), counted on
// the listener thread for each datagram; what this computer's socket dropped
// over time beside them. A consumer of its own, so that whatever runs the
// listener (the window, the command line) attaches it when it wants charts.
// Readers copy one stream at a time from any thread.
#pragma once

#include "exporters/exporteraccounting.h"
#include "exporters/streamtimeline.h"
#include "netflow/messageconsumer.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class ExporterTimeline : public netflow::MessageConsumer {
public:
    // Streams are those of `accounting`, in its order; it counts each
    // message before this does (or is asked here, see ExporterAccounting::Count).
    explicit ExporterTimeline(ExporterAccounting& accounting) : accounting_(accounting) {}

    void Consume(const netflow::DecodedMessage& message) override;

    // This computer's socket drops since start, `total`, as read at `ms`;
    // negative when the system does not say. Any thread.
    void NoteHostDrops(std::int64_t ms, long long total);

    // The stream at `place` in ExporterAccounting::Snapshot's order; nothing
    // when it has not been seen. Any thread.
    std::optional<StreamTimeline> Stream(std::size_t place) const;
    // This computer's drops over time, in the buckets' agentDrops.
    StreamTimeline HostDrops() const;

    // Forgets everything, as at a new start; call it with the accounting's.
    void Reset();

private:
    struct Tracked {
        StreamTimeline timeline;
        std::uint64_t missed = 0;
        // The exporter's latest notSentFlowTotalCount.
        std::optional<std::uint64_t> notSentTotal;
    };
    // What the exporter's options records say it could not send since the
    // last one said it.
    static std::uint32_t AgentDrops(Tracked& stream, const netflow::DecodedMessage& message);

    ExporterAccounting& accounting_;
    mutable std::mutex mutex_;
    std::vector<Tracked> streams_;
    StreamTimeline hostDrops_;
    long long lastHostDrops_ = 0;
};
