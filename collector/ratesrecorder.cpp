/*
 * Keeps an ExporterTimeline attached to a collector for the recorder's whole life. It is added as
 * a consumer at construction and removed at destruction, and it is turned into CSV alongside the
 * collector's current snapshots.
 */
#include "collector/ratesrecorder.h"

#include "exporters/ratetable.h"
#include "findings/timelineseries.h"

#include <numeric>

RatesRecorder::RatesRecorder(CollectorControl& control)
    : control_(control), timeline_(control.Accounting()) {
    control_.AddConsumer(timeline_);
}

RatesRecorder::~RatesRecorder() {
    control_.RemoveConsumer(timeline_);
}

void RatesRecorder::NoteHostDrops(std::int64_t nowMs) {
    timeline_.NoteHostDrops(nowMs, control_.DroppedDatagrams());
}

std::string RatesRecorder::Csv(std::string_view lineEnd) const {
    const ExporterSnapshot snapshot = control_.ExportersSnapshot();
    // Places 0, 1, 2 and so on pick every stream of the snapshot, in its own order.
    std::vector<std::size_t> places(snapshot.streams.size());
    std::iota(places.begin(), places.end(), std::size_t{0});
    return RatesCsv(TimelineSeries(timeline_, snapshot, places, control_.FindingsSnapshot()),
                    lineEnd);
}
