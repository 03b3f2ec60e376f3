// A log kept in memory: the lines in order, without their line breaks.
#pragma once

#include "report/log.h"

#include <string>
#include <string_view>
#include <vector>

class MemoryLog : public Log {
public:
    void Clear() override { lines_.clear(); }
    // Splits `lines` at '\n'; a last line without '\n' is kept as well.
    void AppendLines(std::string_view lines) override;

    const std::vector<std::string>& Lines() const { return lines_; }
    // The lines joined by '\n', as a text pane would give them.
    std::string Text() const;

private:
    std::vector<std::string> lines_;
};
