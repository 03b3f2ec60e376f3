// The log that report lines go to. The window's log pane implements it; tests
// use MemoryLog. Every call happens on the thread that owns the log.
#pragma once

#include "report/compactlines.h"
#include "report/reportview.h"

#include <string>
#include <string_view>

class Log {
public:
    virtual ~Log() = default;

    // Removes every line.
    virtual void Clear() = 0;

    // Appends one or more complete lines: UTF-8 text, each line ending in '\n'.
    virtual void AppendLines(std::string_view lines) = 0;

    // Appends compact lines as they came from the listener. A log that keeps
    // text only takes their text.
    virtual void AppendCompact(const CompactLines& lines) { AppendLines(CompactLinesText(lines)); }
};

inline void AppendHeader(Log& log, ReportView view) {
    std::string line{HeaderLine(view)};
    line += '\n';
    log.AppendLines(line);
}
