/*
 * Builds the chart series for the chosen exporter streams. Each place indexes the snapshot's
 * streams; places past its end, or with no timeline, are skipped. Each series is marked with the
 * code of every finding for its stream, at that finding's first time. A host-drops series for this
 * computer is appended last, and only when it holds data.
 */
#include "findings/timelineseries.h"

#include "findings/findingcode.h"

#include <string>

std::vector<RateSeries> TimelineSeries(const ExporterTimeline& timeline,
                                       const ExporterSnapshot& snapshot,
                                       const std::vector<std::size_t>& places,
                                       const std::vector<Finding>& findings) {
    std::vector<RateSeries> series;
    for (std::size_t place : places) {
        if (place >= snapshot.streams.size())
            continue;
        std::optional<StreamTimeline> t = timeline.Stream(place);
        if (!t)
            continue;
        RateSeries& s = series.emplace_back();
        s.key = snapshot.streams[place].key;
        s.timeline = std::move(*t);
        for (const Finding& finding : findings)
            if (finding.stream == s.key)
                s.timeline.Mark(finding.firstSeenMs, std::string(InfoOf(finding.code).code));
    }
    RateSeries host{.key = {}, .timeline = timeline.HostDrops(), .thisComputer = true};
    if (!host.timeline.Empty())
        series.push_back(std::move(host));
    return series;
}
