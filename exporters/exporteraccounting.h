// Per-exporter accounting: every received datagram is counted against its
// stream (sender address and port, version, and the stream's identity within
// the version), so that a user can tell whether an exporter sends everything.
// Count runs on the listener thread; Snapshot may be called from any other
// thread at any time and holds the lock only while it copies the figures.
#pragma once

#include "exporters/recordrate.h"
#include "exporters/sequencetracker.h"
#include "exporters/sflowsources.h"
#include "exporters/streamsampling.h"
#include "netflow/decodedmessage.h"
#include "netflow/messageconsumer.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Why a datagram is malformed. The order is the order of the detail text.
enum class MalformedKind {
    ShorterThanHeader,  // fewer bytes than the version's header
    Cut,                // fewer record bytes than the header or a record promises
    CountAbove30,       // v5 count above the 30 records a datagram can hold
    UnknownTemplateSet, // v9/IPFIX data set whose template was never seen
    BadSetLength,       // v9/IPFIX set length below 4 or past the datagram's end
};
inline constexpr std::size_t kMalformedKinds = 5;

// What a stream's sequence number counts.
enum class SequenceUnit { None, Flows, Datagrams, Records };

// A stream as it is shown; streams are keyed on netflow::StreamId.
struct StreamKey {
    std::string address;    // sender's address as text
    std::uint16_t port = 0; // sender's port
    int version = -1;       // -1 when the datagram was too short to say
    bool hasIdentity = false;
    std::uint32_t streamId = 0; // see netflow::MessageHeader::domain
    // An sFlow v5 agent: `address` is the agent address the datagrams state,
    // `port` 0, `streamId` the sub-agent ID.
    bool sflow = false;

    bool operator==(const StreamKey&) const = default;
};

// What counting one datagram changed, for the checks.
struct CountOutcome {
    static constexpr std::size_t kNoStream = SIZE_MAX;
    // The stream's place among the tracked ones (the order of Snapshot), the
    // same until a Reset; kNoStream for a datagram that was not tracked.
    std::size_t stream = kNoStream;
    std::uint32_t records = 0;  // data records the datagram brought, as StreamFigures counts
    bool restarted = false;     // the stream restarted with this datagram
    bool missedChanged = false; // a gap opened, or a late datagram filled some
    std::uint64_t missed = 0;   // what is still missing after it, as in StreamFigures
    // Gaps in the sequence numbers that are still missing, in whole or in part.
    std::uint64_t missingGaps = 0;
    SequenceUnit unit = SequenceUnit::None;
};

struct StreamFigures {
    StreamKey key;
    SequenceUnit unit = SequenceUnit::None;
    std::uint64_t datagrams = 0;
    std::uint64_t records = 0;
    double recordsPerSecond = 0; // over the last ten seconds
    std::uint64_t missed = 0;    // in `unit`
    std::uint64_t outOfOrder = 0;
    std::uint64_t restarts = 0;
    bool hasClockOffset = false;
    std::int64_t clockOffsetMs = 0; // arrival minus the exporter's clock, latest
    int clockResolutionMs = 0;
    StreamSampling sampling;  // nothing until the exporter says
    SflowStreamFigures sflow; // sFlow agents: per source ID
    std::array<std::uint64_t, kMalformedKinds> malformed{};
    std::int64_t lastSeenMs = 0;

    std::uint64_t MalformedTotal() const;
};

struct ExporterSnapshot {
    std::vector<StreamFigures> streams; // in the order they were first seen
    // Datagrams of streams beyond the most that are tracked.
    std::uint64_t untrackedDatagrams = 0;
};

class ExporterAccounting : public netflow::MessageConsumer {
public:
    // Streams tracked at most; a flood of made-up senders cannot take more.
    static constexpr std::size_t kMaxStreams = netflow::kMaxStreams;
    // An uptime this far below the highest one seen is a restart.
    static constexpr std::uint32_t kRestartUptimeDropMs = 60'000;

    // Counts one decoded datagram against the stream of its exporter, once:
    // a message counted already is not counted again, so that a consumer
    // that needs the outcome (the findings) may ask for it before or after
    // the accounting's own turn. Returns what counting it changed; nothing
    // for a datagram it did not track. Listener thread only; the outcome is
    // valid until the next message is counted.
    const CountOutcome& Count(const netflow::DecodedMessage& message);
    void Consume(const netflow::DecodedMessage& message) override { Count(message); }

    ExporterSnapshot Snapshot(std::int64_t nowMs) const;

    // Forgets every stream, as at a new start.
    void Reset();

private:
    struct Stream {
        StreamFigures figures;
        netflow::IpAddress address; // the sender's, as bytes
        SequenceTracker sequence;
        RecordRate rate;
        std::int64_t firstSeenMs = 0;
        bool hasUptime = false;
        std::uint32_t highestUptimeMs = 0;
        std::int64_t highestUptimeArrivalMs = 0; // when the highest uptime came
        SflowSources sflowSources;
    };

    // The stream of the message's number, created when new; nullptr when
    // none may be added.
    Stream* Find(const netflow::DecodedMessage& message);
    // The stream a datagram too short to name its stream most likely belongs
    // to: the last one seen from the same sender (and version, if known).
    Stream* FindForShort(const netflow::DecodedMessage& message, int version);
    // A new stream from the message's sender, shown as `key`.
    Stream& Add(const netflow::DecodedMessage& message, StreamKey key);
    void CountMessage(Stream& stream, const netflow::DecodedMessage& message);
    // Counts a restart when the header's uptime went back rather than ahead.
    void TrackUptime(Stream& stream, std::uint32_t uptimeMs, std::int64_t arrivalMs);

    mutable std::mutex mutex_;
    std::vector<Stream> streams_;
    // The place in streams_ of each stream number; kNoPlace when untracked.
    static constexpr std::uint32_t kNoPlace = UINT32_MAX;
    std::vector<std::uint32_t> placeOf_;
    std::uint64_t untrackedDatagrams_ = 0;
    // Listener thread only: the message counted last, and what it changed.
    std::uint64_t lastSerial_ = 0;
    CountOutcome lastOutcome_;
};
