#include "exporters/sflowsources.h"

void SflowSources::Count(const netflow::SflowDatagram& datagram, std::int64_t arrivalMs) {
    for (const netflow::SflowSample& sample : datagram.samples) {
        if (sample.kind == netflow::SflowSampleKind::Unknown || !sample.whole)
            continue;
        auto found = placeOf_.find(sample.SourceId());
        if (found == placeOf_.end()) {
            if (sources_.size() >= kMaxSources) {
                ++figures_.untrackedSamples;
                continue;
            }
            found = placeOf_.emplace(sample.SourceId(), sources_.size()).first;
            sources_.emplace_back();
            figures_.sources.push_back(
                {.sourceType = sample.sourceType, .sourceIndex = sample.sourceIndex});
        }
        Source& source = sources_[found->second];
        SflowSourceFigures& f = figures_.sources[found->second];
        const bool flow = sample.kind == netflow::SflowSampleKind::Flow;
        SequenceTracker& sequence = flow ? source.flows : source.counters;
        sequence.Track(sample.sequence, 1, arrivalMs);
        // A late sample fills its gap again, so the figure may fall.
        const std::uint64_t missed = source.flows.Missed() + source.counters.Missed();
        figures_.samplesMissed = figures_.samplesMissed - f.samplesMissed + missed;
        f.samplesMissed = missed;
        if (!flow) {
            ++f.counterSamples;
            continue;
        }
        ++f.flowSamples;
        f.samplingRate = sample.samplingRate;
        // A counter: what it rose by is what the agent dropped meanwhile; a
        // counter that fell started again from 0.
        if (source.hasDrops) {
            const std::uint32_t rise =
                sample.drops >= source.lastDrops ? sample.drops - source.lastDrops : sample.drops;
            f.agentDrops += rise;
            figures_.agentDrops += rise;
        }
        source.hasDrops = true;
        source.lastDrops = sample.drops;
    }
}

void SflowSources::StartOver() {
    for (Source& source : sources_) {
        source.flows.StartOver();
        source.counters.StartOver();
        source.hasDrops = false;
    }
}
