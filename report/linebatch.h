// Collects time-stamped log lines on the listener thread, so that they can be
// handed to the log in one piece, or written out in one piece as a saved log
// file holds them.
#pragma once

#include "report/clock.h"
#include "report/datetimetext.h"
#include "report/linebreak.h"
#include "report/linesink.h"

#include <cstddef>
#include <string>
#include <string_view>

class LineBatch : public LineSink {
public:
    // Lines end in '\n' as a log takes them, or in CR LF as a saved log file
    // holds them, so that such a batch is written out as it is.
    LineBatch(Clock clock, DateTimeText text, LineBreak breaks = LineBreak::Lf);

    // Appends "<date-time of clock()>,<text>" and the line end.
    void AddLogLine(std::string_view text) override;
    // Format straight into the batch, without a line of their own.
    void AddFlowLine(const ReceivedFlow& flow) override;
    void AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer) override;

    // Returns the lines collected so far and starts empty.
    std::string Take();
    // Offers an emptied buffer for the next batch, so that steady hand-overs
    // reuse memory instead of allocating. Kept only when it is larger than
    // the buffer already waiting.
    void Give(std::string&& emptyBuffer);
    bool Empty() const { return lines_.empty(); }
    std::size_t Bytes() const { return lines_.size(); }

private:
    void EndLine() {
        if (crLf_)
            lines_ += '\r';
        lines_ += '\n';
    }

    // Reuses a returned buffer when a new batch begins.
    void BeginBatch();
    // Starts a line: BeginBatch, then the time column and its comma.
    void BeginLine();

    Clock clock_;
    DateTimeText text_;
    bool crLf_;
    std::string lines_;
    // A returned buffer that the next batch starts in.
    std::string spare_;
    // Size of the last batch taken: a new batch starts with that much room,
    // so it does not grow (and copy itself) step by step.
    std::size_t lastBatchBytes_ = 0;
};
