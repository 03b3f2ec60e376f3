/*
 * Keeps per-source figures for an sFlow agent. Count walks a datagram's samples, finds or adds
 * each source by its ID, feeds the sample's sequence number to that source's flow or counter
 * tracker, and updates counts, sampling rate, drops and record formats. sources_ and
 * figures_.sources grow together, so one index from placeOf_ serves both. StartOver resets the
 * trackers and drop baselines but keeps every figure.
 */
#include "exporters/sflowsources.h"

void SflowSources::Count(const netflow::SflowDatagram& datagram, std::int64_t arrivalMs) {
    for (const netflow::SflowSample& sample : datagram.samples) {
        // Unknown kinds and cut samples add nothing, not even a source.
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
            SflowSourceFigures& added = figures_.sources.emplace_back();
            added.sourceType = sample.sourceType;
            added.sourceIndex = sample.sourceIndex;
        }
        Source& source = sources_[found->second];
        SflowSourceFigures& f = figures_.sources[found->second];
        const bool flow = sample.kind == netflow::SflowSampleKind::Flow;
        f.lastSeenMs = arrivalMs;
        CountRecords(datagram, sample, f, arrivalMs);
        SequenceTracker& sequence = flow ? source.flows : source.counters;
        // Each sample is one unit of its source's sequence.
        sequence.Track(sample.sequence, 1, arrivalMs);
        // A late sample fills its gap again, so the figure may fall.
        const std::uint64_t missed = source.flows.Missed() + source.counters.Missed();
        // The stream total moves by the change in this source's figure: with a total of 10, a
        // source that was at 4 and is now at 3 after a late sample leaves the total at 9.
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
            // With a last value of 100, 130 adds 30; after a reset, 20 adds 20. A source's first
            // flow sample only sets the baseline.
            const std::uint32_t rise =
                sample.drops >= source.lastDrops ? sample.drops - source.lastDrops : sample.drops;
            f.agentDrops += rise;
            figures_.agentDrops += rise;
        }
        source.hasDrops = true;
        source.lastDrops = sample.drops;
    }
}

void SflowSources::CountRecords(const netflow::SflowDatagram& datagram,
                                const netflow::SflowSample& sample, SflowSourceFigures& f,
                                std::int64_t arrivalMs) {
    const bool counters = sample.kind == netflow::SflowSampleKind::Counters;
    bool keptCounters = false;
    for (const netflow::SflowRecord& record : datagram.RecordsOf(sample)) {
        SflowFormats& formats = f.formats;
        SflowFormatCount* count = nullptr;
        // Formats match on data_format and sample kind together, so one format seen in both flow
        // and counter samples takes two entries.
        for (std::size_t i = 0; i < formats.size && count == nullptr; ++i)
            if (formats.items[i].format == record.format && formats.items[i].counters == counters)
                count = &formats.items[i];
        // Once kMax formats are held, a new one only adds to otherRecords.
        if (count == nullptr && formats.size < SflowFormats::kMax) {
            count = &formats.items[formats.size++];
            *count = {.format = record.format, .counters = counters};
        }
        if (count == nullptr) {
            ++formats.otherRecords;
        } else {
            ++count->records;
            count->lastSeenMs = arrivalMs;
        }
        // Interface counters come only from whole records of counter samples, and the latest
        // replaces the one before.
        if (!counters || !record.whole)
            continue;
        if (record.format == netflow::kSflowGenericInterface) {
            f.interface = netflow::ReadInterfaceCounters(record.body);
            keptCounters = true;
        } else if (record.format == netflow::kSflowEthernetInterface) {
            f.ethernet = netflow::ReadEthernetCounters(record.body);
            keptCounters = true;
        }
    }
    // countersMs moves only when this sample brought interface or Ethernet counters.
    if (keptCounters)
        f.countersMs = arrivalMs;
}

void SflowSources::StartOver() {
    for (Source& source : sources_) {
        source.flows.StartOver();
        source.counters.StartOver();
        // The next flow sample then sets a new drops baseline instead of counting a rise against
        // the old counter.
        source.hasDrops = false;
    }
}
