// Fuzz target: any bytes as a received datagram, decoded with sFlow v5 on.
//
// Checks, for every input:
// - a datagram that begins with the 32-bit version 5 and address type 1 or 2
//   is read as sFlow, any other is not;
// - every sample's and record's bytes lie inside the datagram, after the
//   header and in order, and each sample's records are its own;
// - the samples read are never more than the header states, and a datagram
//   that holds other than it states has a fault;
// - a sample's packet has ports only when it is TCP or UDP.
#include "fuzzcheck.h"
#include "netflow/messagedecoder.h"

#include <cstdint>
#include <span>

namespace {

bool Inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static netflow::MessageDecoder decoder;
    decoder.SetSflow(true);
    const std::span<const std::uint8_t> datagram(data, size);
    const netflow::DecodedMessage& m =
        decoder.Decode(datagram, netflow::ExporterId{"192.0.2.1", 6343}, 0);
    const netflow::SflowDatagram& s = m.sflow;
    const bool sflow = size >= 8 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 5 &&
                       data[4] == 0 && data[5] == 0 && data[6] == 0 &&
                       (data[7] == 1 || data[7] == 2);
    FUZZ_CHECK(s.present == sflow);
    FUZZ_CHECK(m.header.sflow == sflow);
    if (!sflow) {
        FUZZ_CHECK(s.samples.empty() && s.records.empty());
        return 0;
    }
    if (!s.whole) {
        FUZZ_CHECK(s.samples.empty() && !m.faults.empty());
        return 0;
    }
    FUZZ_CHECK(s.samples.size() <= s.declaredSamples);
    std::size_t end = s.headerBytes;
    std::uint32_t nextRecord = 0;
    for (const netflow::SflowSample& sample : s.samples) {
        FUZZ_CHECK(sample.offset >= end);
        FUZZ_CHECK(Inside(sample.body, datagram));
        FUZZ_CHECK(sample.body.empty() || sample.body.data() == data + sample.offset + 8);
        end = sample.offset + 8 + sample.body.size();
        FUZZ_CHECK(sample.recordsFrom == nextRecord);
        FUZZ_CHECK(sample.recordCount <= sample.declaredRecords);
        for (const netflow::SflowRecord& record : s.RecordsOf(sample)) {
            FUZZ_CHECK(Inside(record.body, sample.body));
            FUZZ_CHECK(record.offset >= sample.offset + 8);
        }
        nextRecord = sample.recordsFrom + sample.recordCount;
        const netflow::SflowPacket& p = sample.packet;
        if (p.protocol != 6 && p.protocol != 17)
            FUZZ_CHECK(p.sourcePort == 0 && p.destinationPort == 0);
    }
    FUZZ_CHECK(nextRecord == s.records.size());
    if (s.samples.size() != s.declaredSamples)
        FUZZ_CHECK(!m.faults.empty());
    return 0;
}
