/*
 * Decodes one sFlow v5 datagram into an SflowDatagram and a list of faults. DecodeSflow reads the
 * header, then walks the samples by their format and length words. ReadSampleFields reads each
 * flow or counter sample's fixed fields, and ReadRecords reads its records. Flow records also fill
 * the sample's SflowPacket through ReadFlowRecord, which parses sampled headers with
 * ReadSampledHeader down to addresses and ports. Bodies are spans into the datagram, so the
 * datagram must outlive the result. The records of every sample share one vector, sliced by
 * recordsFrom and recordCount.
 */
#include "netflow/sflowdecoder.h"

#include "netflow/netflow.h"

#include <algorithm>

namespace netflow {

namespace {

// A cursor over a span that reads nothing past its end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Compares the bytes left with n, rather than at_ + n with the size, so a huge n cannot wrap.
    bool Has(std::size_t n) const { return bytes_.size() - at_ >= n; }
    // Does no bounds check of its own; each caller tests Has(4) first.
    std::uint32_t U32() {
        const std::uint32_t v = LoadBE32(bytes_.data() + at_);
        at_ += 4;
        return v;
    }
    void Skip(std::size_t n) { at_ += n; }
    std::size_t At() const { return at_; }
    std::size_t Left() const { return bytes_.size() - at_; }
    // A span's subspan past its end is undefined, so callers test Has or pass at most Left().
    std::span<const std::uint8_t> Take(std::size_t n) {
        const std::span<const std::uint8_t> s = bytes_.subspan(at_, n);
        at_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

void AddFault(std::vector<Fault>& faults, Fault::Kind kind, std::size_t offset) {
    // Offsets are stored as 32 bits, and the last two fault fields stay zero for these kinds.
    faults.push_back({kind, static_cast<std::uint32_t>(offset), 0, 0});
}

// sFlow v5 "address": type 1 IPv4, 2 IPv6; false for another type or too few
// bytes.
bool ReadAddress(Reader& r, IpAddress& address) {
    if (!r.Has(4))
        return false;
    // The type word is consumed even when the address then fails, so a false return leaves the
    // cursor moved.
    const std::uint32_t type = r.U32();
    if (type == 1 && r.Has(4)) {
        address = IpAddress::V4(r.Take(4).data());
        return true;
    }
    if (type == 2 && r.Has(16)) {
        address = IpAddress::V6(r.Take(16).data());
        return true;
    }
    return false;
}

bool ReadPorts(std::uint8_t protocol, std::span<const std::uint8_t> l4, SflowPacket& p) {
    p.protocol = protocol;
    // Ports are read only for TCP (6) and UDP (17) with at least four transport bytes; otherwise
    // they keep their earlier values, 0 in a fresh packet.
    if ((protocol == 6 || protocol == 17) && l4.size() >= 4) {
        p.sourcePort = LoadBE16(l4.data());
        p.destinationPort = LoadBE16(l4.data() + 2);
    }
    return true;
}

bool ReadIpv4(std::span<const std::uint8_t> ip, SflowPacket& p) {
    if (ip.size() < 20 || ip[0] >> 4 != 4)
        return false;
    // IHL counts 32-bit words: 5 gives 20 bytes, the smallest valid header.
    const std::size_t ihl = std::size_t{ip[0] & 0x0Fu} * 4;
    p.source = IpAddress::V4(ip.data() + 12);
    p.destination = IpAddress::V4(ip.data() + 16);
    p.hasAddresses = true;
    // Only a first fragment carries the transport header.
    const bool laterFragment = (LoadBE16(ip.data() + 6) & 0x1FFF) != 0;
    // A bad IHL, a truncated header or a later fragment still yields addresses and protocol, just
    // no ports.
    if (ihl < 20 || ihl > ip.size() || laterFragment) {
        p.protocol = ip[9];
        return true;
    }
    return ReadPorts(ip[9], ip.subspan(ihl), p);
}

// RFC 8200 §4: extension headers chain by Next Header; hop-by-hop, routing
// and destination options state their length in 8-byte units after the
// first 8, a fragment header is 8 bytes, AH (RFC 4302) in 4-byte units
// minus 2.
bool ReadIpv6(std::span<const std::uint8_t> ip, SflowPacket& p) {
    if (ip.size() < 40 || ip[0] >> 4 != 6)
        return false;
    p.source = IpAddress::V6(ip.data() + 8);
    p.destination = IpAddress::V6(ip.data() + 24);
    p.hasAddresses = true;
    std::uint8_t next = ip[6];
    std::size_t at = 40;
    // At most eight extension headers are followed. A longer chain ends with that header's Next
    // Header taken as the protocol.
    for (int headers = 0; headers < 8; ++headers) {
        std::size_t length = 0;
        if (next == 0 || next == 43 || next == 60) {
            if (ip.size() - at < 2)
                break;
            // For example, Hdr Ext Len 1 gives (1 + 1) * 8 = 16 bytes.
            length = (std::size_t{ip[at + 1]} + 1) * 8;
        } else if (next == 44) {
            if (ip.size() - at < 8)
                break;
            // The fragment offset is the top 13 bits of bytes 2 and 3. When it is nonzero, no
            // transport header follows, so only the protocol is kept.
            if ((LoadBE16(ip.data() + at + 2) & 0xFFF8) != 0) { // not the first fragment
                p.protocol = ip[at];
                return true;
            }
            length = 8;
        } else if (next == 51) {
            if (ip.size() - at < 2)
                break;
            // For example, a payload length of 4 gives (4 + 2) * 4 = 24 bytes.
            length = (std::size_t{ip[at + 1]} + 2) * 4;
        } else {
            // Any other Next Header is treated as the transport protocol.
            return ReadPorts(next, ip.subspan(at), p);
        }
        // A header running past the captured bytes stops the walk. The protocol is then left as
        // that extension header's own number.
        if (ip.size() - at < length)
            break;
        next = ip[at];
        at += length;
    }
    p.protocol = next;
    return true;
}

} // namespace

// Raw IPv4 and IPv6 headers go straight to their readers. Ethernet frames are followed through at
// most two VLAN tags to an IPv4 or IPv6 header. Other header protocols, other EtherTypes and
// frames too short for their tags give false.
bool ReadSampledHeader(std::uint32_t protocol, std::span<const std::uint8_t> header,
                       SflowPacket& packet) {
    if (protocol == kSflowHeaderIpv4)
        return ReadIpv4(header, packet);
    if (protocol == kSflowHeaderIpv6)
        return ReadIpv6(header, packet);
    if (protocol != kSflowHeaderEthernet || header.size() < 14)
        return false;
    // The EtherType follows the two 6-byte MAC addresses.
    std::size_t at = 12;
    std::uint16_t type = LoadBE16(header.data() + at);
    // 802.1Q and 802.1ad tags, stacked at most twice.
    for (int tags = 0; tags < 2 && (type == 0x8100 || type == 0x88A8); ++tags) {
        // A tag needs its own 4 bytes plus the next 2-byte EtherType.
        if (header.size() - at < 6)
            return false;
        at += 4;
        type = LoadBE16(header.data() + at);
    }
    // Steps past the final EtherType: untagged, IP starts at 14; with one tag, at 18.
    at += 2;
    if (type == 0x0800)
        return ReadIpv4(header.subspan(at), packet);
    if (type == 0x86DD)
        return ReadIpv6(header.subspan(at), packet);
    return false;
}

namespace {

// A flow record's contents into the sample's packet (sFlow v5 flow_data).
void ReadFlowRecord(SflowRecord& record, SflowPacket& packet) {
    Reader r(record.body);
    switch (record.format) {
    case kSflowRawHeader: { // sampled_header
        record.known = true;
        if (!r.Has(16)) {
            record.whole = false;
            return;
        }
        const std::uint32_t protocol = r.U32();
        const std::uint32_t frameLength = r.U32();
        r.Skip(4); // stripped
        const std::uint32_t headerLength = r.U32();
        // These raw-header fields are set even when the parse below is discarded, so they describe
        // the latest raw header record.
        packet.hasRawHeader = true;
        packet.headerLength = headerLength;
        packet.rawFrameLength = frameLength;
        packet.rawHeaderOffset = record.offset;
        // The header is padded to four bytes; a record that leaves the
        // padding out still holds the header whole.
        if (headerLength > r.Left()) {
            record.whole = false;
            return;
        }
        // The header is parsed into a fresh packet, which replaces the sample's only when it
        // yields addresses and none were set before. The first raw header with addresses therefore
        // wins; otherwise its frame length fills an unset one.
        SflowPacket read;
        read.frameLength = frameLength;
        if (ReadSampledHeader(protocol, r.Take(headerLength), read) && !packet.hasAddresses) {
            read.hasRawHeader = true;
            read.headerLength = headerLength;
            read.rawFrameLength = frameLength;
            read.rawHeaderOffset = record.offset;
            packet = read;
        } else if (packet.frameLength == 0) {
            packet.frameLength = frameLength;
        }
        return;
    }
    case kSflowSampledIpv4:
    case kSflowSampledIpv6: { // sampled_ipv4, sampled_ipv6
        record.known = true;
        const bool v6 = record.format == kSflowSampledIpv6;
        // Eight 32-bit words with IPv4 addresses make 32 bytes. Two 16-byte IPv6 addresses instead
        // make 56.
        const std::size_t need = v6 ? 56 : 32;
        if (!r.Has(need)) {
            record.whole = false;
            return;
        }
        if (packet.hasAddresses)
            return; // a raw header said it already
        const std::uint32_t length = r.U32();
        const std::uint32_t protocol = r.U32();
        packet.source = v6 ? IpAddress::V6(r.Take(16).data()) : IpAddress::V4(r.Take(4).data());
        packet.destination =
            v6 ? IpAddress::V6(r.Take(16).data()) : IpAddress::V4(r.Take(4).data());
        const std::uint32_t sourcePort = r.U32();
        const std::uint32_t destinationPort = r.U32();
        packet.hasAddresses = true;
        packet.protocol = static_cast<std::uint8_t>(protocol);
        if (protocol == 6 || protocol == 17) {
            packet.sourcePort = static_cast<std::uint16_t>(sourcePort);
            packet.destinationPort = static_cast<std::uint16_t>(destinationPort);
        }
        // A frame length already taken from a raw header is kept.
        if (packet.frameLength == 0)
            packet.frameLength = length;
        return;
    }
    case kSflowExtendedSwitch: // four 32-bit fields
        record.known = true;
        record.whole = r.Has(16);
        return;
    case kSflowExtendedRouter: { // next hop, source and destination mask
        record.known = true;
        IpAddress nextHop;
        // The record is whole only when the next-hop address and the two mask words fit.
        record.whole = ReadAddress(r, nextHop) && r.Has(8);
        return;
    }
    case kSflowExtendedGateway: { // next hop, AS numbers, AS path, communities, localpref
        record.known = true;
        IpAddress nextHop;
        // Nothing is stored: the fields are only walked to check that the record holds them all.
        record.whole = false;
        if (!ReadAddress(r, nextHop) || !r.Has(16))
            return;
        // Skips the three AS words, then reads the AS path's segment count.
        r.Skip(12);
        const std::uint32_t segments = r.U32();
        for (std::uint32_t i = 0; i < segments; ++i) {
            if (!r.Has(8))
                return;
            r.Skip(4);
            const std::uint32_t length = r.U32();
            // Dividing Left() by 4 avoids overflowing length * 4 for a huge count.
            if (r.Left() / 4 < length)
                return;
            r.Skip(std::size_t{length} * 4);
        }
        if (!r.Has(4))
            return;
        const std::uint32_t communities = r.U32();
        if (r.Left() / 4 < communities)
            return;
        r.Skip(std::size_t{communities} * 4);
        // The last 4 bytes must hold localpref.
        record.whole = r.Has(4);
        return;
    }
    default:
        return;
    }
}

// Counter records are checked only against their fixed size; their fields are not read.
void ReadCounterRecord(SflowRecord& record) {
    switch (record.format) {
    case kSflowGenericInterface:
        record.known = true;
        record.whole = record.body.size() >= kSflowGenericInterfaceBytes;
        return;
    case kSflowEthernetInterface:
        record.known = true;
        record.whole = record.body.size() >= kSflowEthernetInterfaceBytes;
        return;
    default:
        return;
    }
}

// The sample's fixed fields (flow_sample, counters_sample and their
// expanded forms); false when the sample is too short for them.
bool ReadSampleFields(Reader& r, SflowSample& s) {
    const bool flow = s.kind == SflowSampleKind::Flow;
    // For example, a compact flow sample needs 8 + 20 + 4 = 32 bytes, and an expanded counter
    // sample needs 12 + 0 + 4 = 16.
    const std::size_t need = (s.expanded ? 12 : 8) + (flow ? (s.expanded ? 28 : 20) : 0) + 4;
    if (!r.Has(need))
        return false;
    s.sequence = r.U32();
    if (s.expanded) {
        s.sourceType = r.U32();
        s.sourceIndex = r.U32();
    } else {
        const std::uint32_t id = r.U32();
        // The compact source ID holds the type in the top 8 bits and the index in the low 24.
        s.sourceType = id >> 24;
        s.sourceIndex = id & 0x00FFFFFF;
    }
    if (flow) {
        s.samplingRate = r.U32();
        s.samplePool = r.U32();
        s.drops = r.U32();
        if (s.expanded) {
            r.Skip(4); // format of the input interface
            s.input = r.U32();
            r.Skip(4);
            s.output = r.U32();
        } else {
            s.input = r.U32();
            s.output = r.U32();
        }
    }
    s.declaredRecords = r.U32();
    return true;
}

void ReadRecords(Reader& r, std::size_t bodyOffset, SflowSample& s, SflowDatagram& out,
                 std::vector<Fault>& faults) {
    // Records append to the datagram's shared list, so this sample's slice starts at its current
    // end.
    s.recordsFrom = static_cast<std::uint32_t>(out.records.size());
    for (std::uint32_t i = 0; i < s.declaredRecords && r.Left() > 0; ++i) {
        // Offsets count from the datagram's start; bodyOffset is where this sample's body begins.
        const std::size_t at = bodyOffset + r.At();
        if (!r.Has(8)) {
            AddFault(faults, Fault::Kind::SflowRecordCut, at);
            r.Skip(r.Left());
            break;
        }
        SflowRecord& record = out.records.emplace_back();
        record.offset = static_cast<std::uint32_t>(at);
        record.format = r.U32();
        const std::uint32_t length = r.U32();
        // A length past the sample body is clamped to what remains. It is faulted, and the loop
        // ends after this record.
        const bool cut = length > r.Left();
        record.body = r.Take(cut ? r.Left() : length);
        if (cut)
            AddFault(faults, Fault::Kind::SflowRecordCut, at);
        if (s.kind == SflowSampleKind::Flow)
            ReadFlowRecord(record, s.packet);
        else
            ReadCounterRecord(record);
        // Unknown formats are counted as skipped and get no size fault.
        if (!record.known)
            ++out.skippedRecords;
        else if (!record.whole && !cut) // shorter than its format, or its header past it
            AddFault(faults, Fault::Kind::SflowRecordCut, at);
        if (cut)
            break;
    }
    s.recordCount = static_cast<std::uint32_t>(out.records.size()) - s.recordsFrom;
    // Both fewer records than declared and leftover bytes are reported as a mismatch at the
    // sample's offset.
    if (s.recordCount != s.declaredRecords || r.Left() != 0)
        AddFault(faults, Fault::Kind::SflowCountMismatch, s.offset);
}

} // namespace

bool LooksLikeSflow(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 8 || LoadBE32(datagram.data()) != 5)
        return false;
    const std::uint32_t type = LoadBE32(datagram.data() + 4);
    return type == 1 || type == 2;
}

void DecodeSflow(std::span<const std::uint8_t> datagram, SflowDatagram& out,
                 std::vector<Fault>& faults) {
    // Empties the vectors while keeping their capacity, so a reused SflowDatagram carries nothing
    // from the previous datagram.
    out.Clear();
    out.present = true;
    Reader r(datagram);
    r.Skip(4); // version
    // An unreadable agent address, or fewer than 16 bytes for the next four words, leaves whole
    // false.
    if (!ReadAddress(r, out.agent) || !r.Has(16)) {
        AddFault(faults, Fault::Kind::ShorterThanHeader, 0);
        return;
    }
    out.subAgent = r.U32();
    out.sequence = r.U32();
    out.uptimeMs = r.U32();
    out.declaredSamples = r.U32();
    // This is 28 for an IPv4 agent and 40 for an IPv6 one.
    out.headerBytes = r.At();
    out.whole = true;

    // Each sample needs 8 bytes at least: a count above what fits cannot
    // make the loop run long.
    for (std::uint32_t i = 0; i < out.declaredSamples && r.Left() > 0; ++i) {
        const std::size_t at = r.At();
        if (!r.Has(8)) {
            AddFault(faults, Fault::Kind::SflowSampleCut, at);
            r.Skip(r.Left());
            break;
        }
        SflowSample s;
        s.offset = static_cast<std::uint32_t>(at);
        // Set before the kind is known, so unknown or short samples get an empty slice at the
        // right place.
        s.recordsFrom = static_cast<std::uint32_t>(out.records.size());
        s.format = r.U32();
        const std::uint32_t length = r.U32();
        const bool cut = length > r.Left();
        s.body = r.Take(cut ? r.Left() : length);
        if (cut)
            AddFault(faults, Fault::Kind::SflowSampleCut, at);
        switch (s.format) {
        case kSflowFlowSample:
        case kSflowFlowSampleExpanded:
            s.kind = SflowSampleKind::Flow;
            break;
        case kSflowCounterSample:
        case kSflowCounterSampleExpanded:
            s.kind = SflowSampleKind::Counters;
            break;
        default:
            ++out.skippedSamples;
            break;
        }
        s.expanded =
            s.format == kSflowFlowSampleExpanded || s.format == kSflowCounterSampleExpanded;
        // Unknown samples keep only their format, offset and body.
        if (s.kind != SflowSampleKind::Unknown) {
            Reader body(s.body);
            s.whole = ReadSampleFields(body, s);
            if (!s.whole && !cut)
                AddFault(faults, Fault::Kind::SflowSampleCut, at);
            // Records begin after the 8-byte format and length words, hence at + 8.
            if (s.whole)
                ReadRecords(body, at + 8, s, out, faults);
        }
        out.samples.push_back(s);
        if (cut)
            break;
    }
    // The header's sample-count word sits 4 bytes before headerBytes, so the fault points at it.
    if (out.samples.size() != out.declaredSamples || r.Left() != 0)
        AddFault(faults, Fault::Kind::SflowCountMismatch, out.headerBytes - 4);
}

} // namespace netflow
