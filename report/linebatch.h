// Collects time-stamped log lines on the listener thread, so that they can be
// handed to the log in one piece.
#pragma once

#include "report/clock.h"
#include "report/datetimetext.h"
#include "report/linesink.h"

#include <cstddef>
#include <string>
#include <string_view>

class LineBatch : public LineSink {
public:
    LineBatch(Clock clock, DateTimeText text);

    // Appends "<date-time of clock()>,<text>\n".
    void AddLogLine(std::string_view text) override;

    // Returns the lines collected so far and starts empty.
    std::string Take();
    bool Empty() const { return lines_.empty(); }

private:
    Clock clock_;
    DateTimeText text_;
    std::string lines_;
    // Size of the last batch taken: a new batch starts with that much room,
    // so it does not grow (and copy itself) step by step.
    std::size_t lastBatchBytes_ = 0;
};
