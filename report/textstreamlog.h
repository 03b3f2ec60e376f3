// A log that is not kept but written out as it grows: every line's text goes
// straight to a LogTextWriter (CR LF line ends, the local encoding), as a
// saved log reads. For reading captures without a window. A failed write
// ends the writing; Error() then says why, and later lines are dropped.
#pragma once

#include "report/log.h"
#include "report/logfile.h"

#include <string>

class TextStreamLog : public Log {
public:
    explicit TextStreamLog(LogTextWriter& writer) : writer_(writer) {}

    // Lines already written stay written; a run clears the log before its
    // first line only.
    void Clear() override {}
    void AppendLines(std::string_view lines) override;
    void AppendCompact(const CompactLines& lines) override;

    // Why writing failed; empty while it works.
    const std::string& Error() const { return error_; }

private:
    void Write(std::string_view text);

    LogTextWriter& writer_;
    std::string error_;
    std::string text_;
};
