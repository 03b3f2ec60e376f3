/*
 * Parses the fixed header at the start of an export datagram into an ExportHeader, choosing a
 * reader for v5, v9 or IPFIX by the big-endian version in its first two bytes. Each reader first
 * sets headerBytes and checks the length. It then fills the stream identity, and only when the
 * header is whole enough does it set trusted, the sequence unit and the counters. A fault found on
 * the way goes into malformed instead of stopping the parse. Any other version keeps only its
 * version and identity, so it is counted but never trusted.
 */
#include "exporters/exportheader.h"

#include "netflow/netflow.h"

using netflow::LoadBE16;
using netflow::LoadBE32;

namespace {

void ReadV5(std::span<const std::uint8_t> d, ExportHeader& h) {
    h.headerBytes = kV5HeaderBytes;
    if (d.size() < kV5HeaderBytes) {
        h.malformed = MalformedKind::ShorterThanHeader;
        return;
    }
    const NetFlowV5Header v5 = netflow::DecodeHeader(d.data());
    h.hasIdentity = true;
    // The engine type becomes the high byte. For example, type 1 with id 2 gives 0x0102, which is
    // 258.
    h.streamId = std::uint32_t{v5.engine_type} << 8 | v5.engine_id;
    if (v5.count > kV5MaxRecords) {
        // The count cannot be right, so neither can the rest of the header be
        // trusted: it must not move the sequence tracking.
        h.malformed = MalformedKind::CountAbove30;
        return;
    }
    // A cut datagram still gets trusted below, because its header was read whole and only the
    // promised records run short. For example, a count of 30 needs 24 + 48 * 30 = 1464 bytes.
    if (d.size() < kV5HeaderBytes + kV5RecordBytes * v5.count)
        h.malformed = MalformedKind::Cut;
    h.trusted = true;
    h.unit = SequenceUnit::Flows;
    h.sequence = v5.flow_sequence;
    h.uptimeMs = v5.sys_uptime;
    // Widening to 64 bits keeps seconds * 1000 from overflowing. For example, 1 s and 2,500,000 ns
    // give 1002 ms.
    h.exporterClockMs = std::int64_t{v5.unix_secs} * 1000 + v5.unix_nsecs / 1'000'000;
    h.clockResolutionMs = 1;
    h.count = v5.count;
    h.v5SamplingInterval = v5.sampling_interval;
}

void ReadV9(std::span<const std::uint8_t> d, ExportHeader& h) {
    h.headerBytes = kV9HeaderBytes;
    if (d.size() < kV9HeaderBytes) {
        h.malformed = MalformedKind::ShorterThanHeader;
        return;
    }
    h.hasIdentity = true;
    h.streamId = LoadBE32(d.data() + 16);
    h.trusted = true;
    h.unit = SequenceUnit::Datagrams;
    h.count = LoadBE16(d.data() + 2);
    h.uptimeMs = LoadBE32(d.data() + 4);
    // v9 gives whole seconds only, hence the resolution of 1000 ms.
    h.exporterClockMs = std::int64_t{LoadBE32(d.data() + 8)} * 1000;
    h.clockResolutionMs = 1000;
    h.sequence = LoadBE32(d.data() + 12);
}

void ReadIpfix(std::span<const std::uint8_t> d, ExportHeader& h) {
    h.headerBytes = kIpfixHeaderBytes;
    if (d.size() < kIpfixHeaderBytes) {
        h.malformed = MalformedKind::ShorterThanHeader;
        return;
    }
    h.hasIdentity = true;
    h.streamId = LoadBE32(d.data() + 12);
    h.messageBytes = LoadBE16(d.data() + 2);
    if (h.messageBytes < kIpfixHeaderBytes) {
        // A message that claims to end inside its own header.
        h.malformed = MalformedKind::ShorterThanHeader;
        return;
    }
    // Only a datagram shorter than the stated length is flagged; extra bytes past it are not.
    if (d.size() < h.messageBytes)
        h.malformed = MalformedKind::Cut;
    h.trusted = true;
    h.unit = SequenceUnit::Records;
    // IPFIX carries no uptime, so uptimeMs stays empty.
    h.exporterClockMs = std::int64_t{LoadBE32(d.data() + 4)} * 1000;
    h.clockResolutionMs = 1000;
    h.sequence = LoadBE32(d.data() + 8);
}

} // namespace

ExportHeader ReadExportHeader(std::span<const std::uint8_t> datagram) {
    ExportHeader h;
    // With fewer than two bytes, version stays -1 and hasIdentity stays false.
    if (datagram.size() < 2) {
        h.malformed = MalformedKind::ShorterThanHeader;
        return h;
    }
    h.version = LoadBE16(datagram.data());
    switch (h.version) {
    case 5:
        ReadV5(datagram, h);
        break;
    case 9:
        ReadV9(datagram, h);
        break;
    case 10:
        ReadIpfix(datagram, h);
        break;
    default:
        h.hasIdentity = true; // the version alone tells its streams apart
        break;
    }
    return h;
}
