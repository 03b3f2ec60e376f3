// The exporter checks of sFlow v5 datagrams (the sFlow Version 5 memo of
// July 2004): lengths and counts against what a datagram holds, sampled
// headers against their frames, sampling rates and sample pools, and the
// unit the datagram sequence number counts.
#include "findings/checkdatagram.h"

namespace {

// Bytes of a flow sample before its sampling_rate: format and length, then
// sequence_number and the source ID (two words when expanded).
std::size_t RateAt(const netflow::SflowSample& sample) {
    return sample.offset + 8 + (sample.expanded ? 12 : 8);
}

} // namespace

void FindingChecks::CheckSflow(Datagram& d) {
    const netflow::DecodedMessage& m = d.message;
    const netflow::SflowDatagram& s = m.sflow;
    if (!s.whole)
        return;
    for (const netflow::Fault& fault : m.faults) {
        // The example points at the length that overran.
        if (fault.kind == netflow::Fault::Kind::SflowSampleCut)
            Found(d, FindingCode::SflowLengthOverrun, fault.offset + 4, {0});
        else if (fault.kind == netflow::Fault::Kind::SflowRecordCut)
            Found(d, FindingCode::SflowLengthOverrun, fault.offset + 4, {1});
    }
    if (s.samples.size() != s.declaredSamples)
        Found(d, FindingCode::SflowSampleCount, s.headerBytes - 4,
              {s.declaredSamples, static_cast<std::int64_t>(s.samples.size()), 0});

    std::uint32_t flowSamples = 0;
    for (const netflow::SflowSample& sample : s.samples) {
        if (sample.kind == netflow::SflowSampleKind::Unknown || !sample.whole)
            continue;
        if (sample.recordCount != sample.declaredRecords)
            Found(d, FindingCode::SflowSampleCount, sample.offset,
                  {sample.declaredRecords, sample.recordCount, 1});
        if (sample.kind != netflow::SflowSampleKind::Flow)
            continue;
        ++flowSamples;
        const netflow::SflowPacket& packet = sample.packet;
        // header_length sits after protocol, frame_length and stripped.
        if (packet.hasRawHeader && packet.headerLength > packet.rawFrameLength)
            Found(d, FindingCode::SflowHeaderLength, packet.rawHeaderOffset + 8 + 12,
                  {packet.headerLength, packet.rawFrameLength});
        if (sample.samplingRate == 0)
            Found(d, FindingCode::SflowSamplingRateZero, RateAt(sample), {sample.sourceIndex});
        else
            CheckSamplePool(d, sample, RateAt(sample) + 4);
    }
    // Right: one per datagram; wrong: one per sample, or per flow sample.
    CheckSequenceUnit(d, s.sequence, 1, {static_cast<std::uint32_t>(s.samples.size()), flowSamples},
                      true);
}

// The pool counts every packet that could have been sampled (the sampled
// ones among them), so over a run of samples it grows by about the
// sampling rate per sample, and never by less than one per sample.
void FindingChecks::CheckSamplePool(Datagram& d, const netflow::SflowSample& sample,
                                    std::size_t poolAt) {
    auto& pools = d.stream.sflowPools;
    auto found = pools.find(sample.SourceId());
    if (found == pools.end()) {
        if (pools.size() >= kMaxSflowSources)
            return;
        pools[sample.SourceId()] = {sample.samplingRate, sample.sequence, sample.samplePool,
                                    sample.sequence, sample.samplePool};
        return;
    }
    SflowPool& pool = found->second;
    const std::uint32_t step = sample.sequence - pool.lastSequence;
    if (step == 0 || step > 1000 || sample.samplingRate != pool.rate) {
        // Out of order, a long gap or another rate: judge from here on.
        pool = {sample.samplingRate, sample.sequence, sample.samplePool, sample.sequence,
                sample.samplePool};
        return;
    }
    const std::uint32_t grew = sample.samplePool - pool.lastPool;
    const std::uint32_t samples = sample.sequence - pool.firstSequence;
    const std::uint32_t grewInRun = sample.samplePool - pool.firstPool;
    if (grew < step || grew > 0x80000000u)
        Found(d, FindingCode::SflowSamplePool, poolAt, {sample.sourceIndex, grew, pool.rate, step});
    else if (samples >= kSamplePoolRun &&
             std::uint64_t{grewInRun} * 2 < std::uint64_t{samples} * pool.rate)
        Found(d, FindingCode::SflowSamplePool, poolAt,
              {sample.sourceIndex, grewInRun, pool.rate, samples});
    pool.lastSequence = sample.sequence;
    pool.lastPool = sample.samplePool;
    if (samples >= kSamplePoolRun)
        pool = {pool.rate, sample.sequence, sample.samplePool, sample.sequence, sample.samplePool};
}
