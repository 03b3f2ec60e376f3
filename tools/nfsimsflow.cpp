#include "nfsimsflow.h"

#include "netflow/netflow.h"
#include "netflow/sflowdatagram.h"

#include <algorithm>
#include <cstring>

using netflow::LoadBE16;
using netflow::LoadBE32;

namespace {

class Writer {
public:
    explicit Writer(std::uint8_t* out) : out_(out) {}
    void U8(std::uint64_t v) { out_[at_++] = static_cast<std::uint8_t>(v); }
    void U16(std::uint64_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U32(std::uint64_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    void U64(std::uint64_t v) {
        U32(v >> 32);
        U32(v & 0xFFFFFFFF);
    }
    void Bytes(const std::uint8_t* p, std::size_t n) {
        std::memcpy(out_ + at_, p, n);
        at_ += n;
    }
    void Put32At(std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 4; ++i)
            out_[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    std::size_t At() const { return at_; }

private:
    std::uint8_t* out_;
    std::size_t at_ = 0;
};

// Opens a sample or record: its format and a length filled in by Close.
std::size_t Open(Writer& w, std::uint32_t format) {
    w.U32(format);
    w.U32(0);
    return w.At();
}

void Close(Writer& w, std::size_t bodyAt) {
    w.Put32At(bodyAt - 4, w.At() - bodyAt);
}

// Ethernet, IPv4 and the TCP or UDP header of one packet of the v5 flow
// record `r`, `ipLength` bytes long; ICMP gets 8 bytes of its header.
void SampledHeader(Writer& w, const std::uint8_t* r, std::uint32_t ipLength) {
    static constexpr std::uint8_t kMacs[12] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x01};
    w.Bytes(kMacs, sizeof kMacs);
    w.U16(0x0800);
    const std::uint8_t protocol = r[38];
    w.U8(0x45);
    w.U8(r[39]); // ToS
    w.U16(ipLength);
    w.U32(0); // identification, flags, fragment offset
    w.U8(64); // TTL
    w.U8(protocol);
    w.U16(0);      // checksum, not computed: nobody routes these
    w.Bytes(r, 8); // source and destination address
    if (protocol == 6) {
        w.Bytes(r + 32, 4); // ports
        w.U32(0);           // sequence
        w.U32(0);           // acknowledgement
        w.U8(0x50);         // data offset: 20 bytes
        w.U8(r[37]);        // flags
        w.U16(65535);       // window
        w.U32(0);           // checksum, urgent pointer
    } else if (protocol == 17) {
        w.Bytes(r + 32, 4);
        w.U16(ipLength - 20);
        w.U16(0);
    } else { // ICMP: type and code sit in the v5 destination port
        w.Bytes(r + 34, 2);
        w.U16(0);
        w.U32(0);
    }
}

} // namespace

NfsimSflowEncoder::Interface& NfsimSflowEncoder::InterfaceOf(std::uint32_t index) {
    for (Interface& i : interfaces_)
        if (i.index == index)
            return i;
    interfaces_.push_back({.index = index});
    return interfaces_.back();
}

void NfsimSflowEncoder::Restart() {
    datagrams_ = 0;
    samples_ = 0;
    nextCounters_ = 0;
    interfaces_.clear();
}

std::size_t NfsimSflowEncoder::Encode(const std::uint8_t* v5, std::size_t length,
                                      std::uint8_t* out) {
    const NetFlowV5Header h = netflow::DecodeHeader(v5);
    const int flows = static_cast<int>(std::min<std::size_t>(h.count, (length - 24) / 48));
    const std::uint32_t rate = settings_.samplingRate;

    Writer w(out);
    w.U32(5);
    w.U32(1); // IPv4 agent
    w.Bytes(settings_.agent.data(), 4);
    w.U32(settings_.subAgent);
    // Datagrams since the agent started, from 1; the fault counts samples.
    w.U32(Has(faults_, NfsimExportFault::SequenceUnit) ? samples_ + 1 : datagrams_ + 1);
    w.U32(h.sys_uptime);
    const std::size_t countAt = w.At();
    w.U32(0);
    std::uint32_t samples = 0;

    for (int f = 0; f < flows; ++f, ++samples) {
        const std::uint8_t* r = v5 + 24 + 48 * f;
        const std::uint32_t packets = std::max<std::uint32_t>(1, LoadBE32(r + 16));
        const std::uint32_t ipLength = std::max<std::uint32_t>(LoadBE32(r + 20) / packets, 28);
        // 14 bytes of Ethernet header and 4 of FCS around the IP packet.
        const std::uint32_t frameLength = ipLength + 18;
        // Copied out: InterfaceOf may move the interfaces.
        Interface& in = InterfaceOf(LoadBE16(r + 12));
        const std::uint32_t inIndex = in.index;
        const std::uint32_t sequence = ++in.flowSequence;
        in.inOctets += std::uint64_t{frameLength} * rate;
        in.inPackets += rate;
        Interface& outgoing = InterfaceOf(LoadBE16(r + 14));
        outgoing.outOctets += std::uint64_t{frameLength} * rate;
        outgoing.outPackets += rate;

        const std::size_t sampleAt = Open(w, netflow::kSflowFlowSample);
        w.U32(sequence);
        w.U32(inIndex); // source ID: type 0, ifIndex
        w.U32(rate);
        w.U32(sequence * rate); // sample pool: every packet the interface saw
        w.U32(0);               // drops
        w.U32(inIndex);
        w.U32(LoadBE16(r + 14));
        w.U32(1); // one record
        const std::size_t recordAt = Open(w, netflow::kSflowRawHeader);
        w.U32(netflow::kSflowHeaderEthernet);
        w.U32(frameLength);
        w.U32(4); // stripped: the FCS
        const std::size_t headerLengthAt = w.At();
        w.U32(0);
        const std::size_t headerAt = w.At();
        SampledHeader(w, r, ipLength);
        w.Put32At(headerLengthAt, w.At() - headerAt);
        while (w.At() % 4 != 0)
            w.U8(0);
        Close(w, recordAt);
        Close(w, sampleAt);
    }

    if (settings_.countersEvery > 0 && datagrams_ % settings_.countersEvery == 0 &&
        !interfaces_.empty()) {
        Interface& i = interfaces_[nextCounters_++ % interfaces_.size()];
        const std::size_t sampleAt = Open(w, netflow::kSflowCounterSample);
        w.U32(++i.counterSequence);
        w.U32(i.index);
        w.U32(1);
        const std::size_t recordAt = Open(w, netflow::kSflowGenericInterface);
        w.U32(i.index);
        w.U32(6);             // ifType ethernetCsmacd
        w.U64(1'000'000'000); // ifSpeed
        w.U32(1);             // full duplex
        w.U32(3);             // admin and operational status up
        w.U64(i.inOctets);
        w.U32(i.inPackets);         // unicast
        for (int n = 0; n < 5; ++n) // multicast, broadcast, discards, errors, unknown
            w.U32(0);
        w.U64(i.outOctets);
        w.U32(i.outPackets);
        for (int n = 0; n < 5; ++n) // multicast, broadcast, discards, errors
            w.U32(0);               // and promiscuous mode off
        Close(w, recordAt);
        Close(w, sampleAt);
        ++samples;
    }

    w.Put32At(countAt, Has(faults_, NfsimExportFault::SflowSampleCount) ? samples + 1 : samples);
    ++datagrams_;
    samples_ += samples;
    return w.At();
}
