// What the accounting reads from the start of an export datagram: the
// version, the stream it belongs to and the header's counters. Versions 5
// (NetFlow v5), 9 (NetFlow v9) and 10 (IPFIX) are understood; any other
// version is only counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Why a datagram is malformed. The order is the order of the detail text.
enum class MalformedKind {
    ShorterThanHeader,  // fewer bytes than the version's header
    Cut,                // fewer record bytes than the header promises
    CountAbove30,       // v5 count above the 30 records a datagram can hold
    UnknownTemplateSet, // v9/IPFIX data set whose template was never seen
    BadSetLength,       // v9/IPFIX set length below 4 or past the datagram's end
};
inline constexpr std::size_t kMalformedKinds = 5;

// What a stream's sequence number counts.
enum class SequenceUnit { None, Flows, Datagrams, Records };

struct ExportHeader {
    int version = -1;           // -1 when not even the version is there
    bool hasIdentity = false;   // the stream identity could be read
    std::uint32_t streamId = 0; // v5 engine type << 8 | engine id, v9 source ID,
                                // IPFIX observation domain
    std::size_t headerBytes = 0;
    std::optional<MalformedKind> malformed; // a fault found in the header itself

    // Set only when the header is whole and can be trusted.
    bool trusted = false;
    SequenceUnit unit = SequenceUnit::None;
    std::uint32_t sequence = 0;
    std::optional<std::uint32_t> uptimeMs; // v5 and v9
    std::int64_t exporterClockMs = 0;      // exporter's clock as ms since the epoch
    int clockResolutionMs = 0;             // 0 when the version has no clock
    std::uint16_t count = 0;               // v5 and v9 header count
    std::uint16_t v5SamplingInterval = 0;  // v5 sampling mode (2 bits) and interval
    std::size_t messageBytes = 0;          // IPFIX: the message length the header states
};

inline constexpr std::size_t kV5HeaderBytes = 24;
inline constexpr std::size_t kV5RecordBytes = 48;
inline constexpr std::size_t kV9HeaderBytes = 20;
inline constexpr std::size_t kIpfixHeaderBytes = 16;
inline constexpr int kV5MaxRecords = 30;

ExportHeader ReadExportHeader(std::span<const std::uint8_t> datagram);
