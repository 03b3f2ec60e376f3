// The series a chart or --rates shows: the chosen streams over time with the
// first time each finding was raised marked on them, then this computer's
// drops.
#pragma once

#include "exporters/exportertimeline.h"
#include "exporters/ratetable.h"
#include "findings/findinglog.h"

#include <cstddef>
#include <vector>

// The streams at `places` (the snapshot's order) that the timeline has seen,
// each with its findings' markers by code, then this computer's drops when
// there were any.
std::vector<RateSeries> TimelineSeries(const ExporterTimeline& timeline,
                                       const ExporterSnapshot& snapshot,
                                       const std::vector<std::size_t>& places,
                                       const std::vector<Finding>& findings);
