// One sFlow version 5 datagram as decoded: its header, its flow and counter
// samples and their records, as values and as views of the datagram's bytes
// (sFlow Version 5, July 2004: sample_datagram_v5 and what it holds). Filled
// by the one decoder when sFlow decoding is on; see netflow/sflowdecoder.h.
#pragma once

#include "netflow/streamidentity.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace netflow {

inline constexpr std::uint16_t kSflowPort = 6343;
// Version, agent address type and the shortest address, sub-agent ID,
// sequence number, uptime and sample count.
inline constexpr std::size_t kSflowMinHeaderBytes = 28;

// data_format: enterprise in the top 20 bits, format in the low 12.
constexpr std::uint32_t SflowFormat(std::uint32_t enterprise, std::uint32_t format) {
    return enterprise << 12 | format;
}

// Sample formats of enterprise 0.
inline constexpr std::uint32_t kSflowFlowSample = 1;
inline constexpr std::uint32_t kSflowCounterSample = 2;
inline constexpr std::uint32_t kSflowFlowSampleExpanded = 3;
inline constexpr std::uint32_t kSflowCounterSampleExpanded = 4;

// Flow record formats of enterprise 0.
inline constexpr std::uint32_t kSflowRawHeader = 1;
inline constexpr std::uint32_t kSflowSampledIpv4 = 3;
inline constexpr std::uint32_t kSflowSampledIpv6 = 4;
inline constexpr std::uint32_t kSflowExtendedSwitch = 1001;
inline constexpr std::uint32_t kSflowExtendedRouter = 1002;
inline constexpr std::uint32_t kSflowExtendedGateway = 1003;

// Counter record formats of enterprise 0.
inline constexpr std::uint32_t kSflowGenericInterface = 1;
inline constexpr std::uint32_t kSflowEthernetInterface = 2;
inline constexpr std::size_t kSflowGenericInterfaceBytes = 88;
inline constexpr std::size_t kSflowEthernetInterfaceBytes = 52;

// header_protocol values of a raw packet header record.
inline constexpr std::uint32_t kSflowHeaderEthernet = 1;
inline constexpr std::uint32_t kSflowHeaderIpv4 = 11;
inline constexpr std::uint32_t kSflowHeaderIpv6 = 12;

// One flow or counter record of a sample.
struct SflowRecord {
    std::uint32_t format = 0;           // data_format, enterprise included
    std::uint32_t offset = 0;           // of the record's format word in the datagram
    std::span<const std::uint8_t> body; // after format and length, cut to the sample
    bool known = false;                 // a format this decoder reads
    bool whole = true;                  // long enough for its format
};

// What a flow sample's records say of the sampled packet.
struct SflowPacket {
    bool hasAddresses = false;
    IpAddress source;
    IpAddress destination;
    std::uint16_t sourcePort = 0; // 0 unless TCP or UDP
    std::uint16_t destinationPort = 0;
    std::uint8_t protocol = 0;
    // The sampled frame's length (raw header: frame_length; else the
    // sampled IP packet's length).
    std::uint32_t frameLength = 0;
    // Raw header records: header length and frame length as stated.
    bool hasRawHeader = false;
    std::uint32_t headerLength = 0;
    std::uint32_t rawFrameLength = 0;
    std::uint32_t rawHeaderOffset = 0; // of the raw header record
};

enum class SflowSampleKind : std::uint8_t { Flow, Counters, Unknown };

struct SflowSample {
    SflowSampleKind kind = SflowSampleKind::Unknown;
    std::uint32_t format = 0; // data_format, enterprise included
    bool expanded = false;
    std::uint32_t offset = 0;           // of the sample's format word in the datagram
    std::span<const std::uint8_t> body; // after format and length, cut to the datagram
    bool whole = false;                 // the sample's fixed fields are all there

    std::uint32_t sequence = 0;
    std::uint32_t sourceType = 0; // 0 ifIndex, 1 smonVlanDataSource, 2 entPhysicalEntry
    std::uint32_t sourceIndex = 0;
    // Flow samples only.
    std::uint32_t samplingRate = 0;
    std::uint32_t samplePool = 0;
    std::uint32_t drops = 0;
    std::uint32_t input = 0;
    std::uint32_t output = 0;

    std::uint32_t declaredRecords = 0; // as the sample states
    // This sample's records in SflowDatagram::records.
    std::uint32_t recordsFrom = 0;
    std::uint32_t recordCount = 0;

    SflowPacket packet; // flow samples
    // The source ID as one word: type in the top 8 bits, as the compact form.
    std::uint64_t SourceId() const { return std::uint64_t{sourceType} << 32 | sourceIndex; }
};

struct SflowDatagram {
    bool present = false; // the datagram is an sFlow v5 one and sFlow decoding is on
    bool whole = false;   // the header is all there
    IpAddress agent;
    std::uint32_t subAgent = 0;
    std::uint32_t sequence = 0;
    std::uint32_t uptimeMs = 0;
    std::uint32_t declaredSamples = 0;
    std::size_t headerBytes = 0;
    std::vector<SflowSample> samples;
    std::vector<SflowRecord> records;
    // Samples and records skipped by their length: an unknown format or
    // another enterprise's.
    std::uint32_t skippedSamples = 0;
    std::uint32_t skippedRecords = 0;

    std::span<const SflowRecord> RecordsOf(const SflowSample& sample) const {
        return std::span(records).subspan(sample.recordsFrom, sample.recordCount);
    }
    void Clear() {
        present = whole = false;
        agent = {};
        subAgent = sequence = uptimeMs = declaredSamples = 0;
        headerBytes = 0;
        samples.clear();
        records.clear();
        skippedSamples = skippedRecords = 0;
    }
};

// Whether `datagram` begins as an sFlow v5 datagram: the 32-bit version 5 and
// an agent address type of 1 (IPv4) or 2 (IPv6).
bool LooksLikeSflow(std::span<const std::uint8_t> datagram);

} // namespace netflow
