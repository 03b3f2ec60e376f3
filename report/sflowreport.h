// The flow view of sFlow v5 datagrams: one line per flow sample whose
// sampled packet has IP addresses. A sample is an instant, so the line's
// start and end are both the datagram's arrival time; its size is the
// sampled frame's length.
#pragma once

#include "netflow/decodedmessage.h"
#include "report/linesink.h"

// Reports the flow samples of `message` (one the decoder read as sFlow;
// anything else gives nothing).
void ReportSflowFlows(const netflow::DecodedMessage& message, LineSink& sink);
