// What the datagram report hands its lines to. Each call stands for one log
// line; the sink puts the current local date-time and a comma in front of it.
// The report hands over values; the sink (or the line format that later makes
// the text) owns the date-time form, so the text must be what TextLineSink
// builds with that form.
#pragma once

#include "report/datetimetext.h"
#include "report/receivedflow.h"

#include <cstdint>
#include <string_view>
#include <utility>

class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void AddLogLine(std::string_view text) = 0;

    // A flow line.
    virtual void AddFlowLine(const ReceivedFlow& flow) = 0;
    // A packet line of a datagram from `peer`.
    virtual void AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer);
};

// A sink that makes each flow line's text at once, its start and end in its
// own date-time form, and hands it on as a log line.
class TextLineSink : public LineSink {
public:
    explicit TextLineSink(DateTimeText text) : text_(std::move(text)) {}
    void AddFlowLine(const ReceivedFlow& flow) override;

protected:
    DateTimeText text_;
};
