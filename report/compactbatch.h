// Collects the listener's lines as compact records (report/compactlines.h):
// a flow or packet line is copied field by field, with the instant of its
// time column, and no text is made on the listener thread.
#pragma once

#include "report/clock.h"
#include "report/compactlines.h"
#include "report/linesink.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CompactBatch : public LineSink {
public:
    // `clock` gives each line's time column; `format` is how the lines will
    // read. The date-time text that a flow line comes with must format like
    // `format`'s (both are made from the same settings when listening starts).
    CompactBatch(Clock clock, std::shared_ptr<const LineFormat> format);

    void AddLogLine(std::string_view text) override;
    void AddFlowLine(const ReceivedFlow& flow) override;
    void AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer) override;

    // Returns the lines collected so far and starts empty.
    CompactLines Take();
    // The lines from now on come from datagram `number` (0: from none).
    void BeginDatagram(std::uint64_t number) { datagram_ = number; }
    // Offers an emptied buffer for the next batch, so that steady hand-overs
    // reuse memory instead of allocating. Kept only when it is larger than
    // the buffer already waiting.
    void Give(std::string&& emptyBuffer);
    bool Empty() const { return lines_.lineCount == 0; }

private:
    // Reuses a returned buffer when a new batch begins.
    void BeginLine();
    // Counts `lines` lines of the current datagram.
    void Link(std::size_t lines);

    Clock clock_;
    CompactLines lines_;
    std::int64_t previousMs_;
    std::uint64_t datagram_ = 0;
    std::string spare_;
    // Size of the last batch taken: a new batch starts with that much room.
    std::size_t lastBatchBytes_ = 0;
};
