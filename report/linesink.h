// What the datagram report hands its lines to. AddLogLine puts the current
// local date-time and a comma in front of the text and appends the result.
#pragma once

#include <string_view>

class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void AddLogLine(std::string_view text) = 0;
};
