// What the datagram report hands its lines to. Each call stands for one log
// line; the sink puts the current local date-time and a comma in front of it.
// A sink may keep the flow or packet as it is and make its text later, but
// the text must be what the default implementations build.
#pragma once

#include "report/datetimetext.h"
#include "report/receivedflow.h"

#include <cstdint>
#include <string_view>

class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void AddLogLine(std::string_view text) = 0;

    // A flow line; `text` formats its start and end.
    virtual void AddFlowLine(const ReceivedFlow& flow, DateTimeText& text);
    // A packet line of a datagram from `peer`.
    virtual void AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer);
};
