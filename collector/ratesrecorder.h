// Follows every stream of a collector's run over time and gives the
// per-second buckets as CSV at the end: `--read FILE --rates OUT.csv`, and
// any other run without a window that attaches it the same way.
#pragma once

#include "collector/collectorcontrol.h"
#include "exporters/exportertimeline.h"

#include <string>

class RatesRecorder {
public:
    // Attaches itself to `control`, from its next start on; make it before
    // that start and let it go before `control`.
    explicit RatesRecorder(CollectorControl& control);
    ~RatesRecorder();
    RatesRecorder(const RatesRecorder&) = delete;
    RatesRecorder& operator=(const RatesRecorder&) = delete;

    // Notes this computer's socket drops so far; while listening, once a
    // second or so.
    void NoteHostDrops(std::int64_t nowMs);

    // Every stream's buckets with its restarts and first findings, then this
    // computer's drops, as CSV with lines ending in `lineEnd`.
    std::string Csv(std::string_view lineEnd = "\r\n") const;

private:
    CollectorControl& control_;
    ExporterTimeline timeline_;
};
