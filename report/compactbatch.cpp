/*
 * Builds one batch of compact records at a time for another thread to take. Each Add call lets
 * BeginLine prepare an empty batch, appends one record with the clock's instant, and counts its
 * lines against the current datagram. Take hands the batch over and remembers its size. Give
 * returns an emptied buffer that BeginLine swaps in for the next batch.
 */
#include "report/compactbatch.h"

#include <utility>

CompactBatch::CompactBatch(Clock clock, std::shared_ptr<const LineFormat> format)
    : clock_(std::move(clock)), previousMs_(compact::kNoPrevious) {
    lines_.format = std::move(format);
}

void CompactBatch::BeginLine() {
    if (lines_.lineCount == 0) {
        if (lines_.bytes.capacity() < spare_.capacity())
            lines_.bytes.swap(spare_);
        // A quarter more than the last batch: a batch a little larger than
        // the one before would otherwise move to fresh memory near its end.
        lines_.bytes.reserve(lastBatchBytes_ + lastBatchBytes_ / 4);
        // The first record of every batch then carries its instant in full, so each taken batch
        // decodes on its own.
        previousMs_ = compact::kNoPrevious;
    }
}

void CompactBatch::Link(std::size_t lines) {
    std::vector<DatagramRun>& runs = lines_.datagrams;
    // Consecutive lines from one datagram extend a single run: three lines from datagram 7 make
    // one run {7, 3}.
    if (!runs.empty() && runs.back().datagram == datagram_)
        runs.back().lines += static_cast<std::uint32_t>(lines);
    else
        runs.push_back({datagram_, static_cast<std::uint32_t>(lines)});
}

void CompactBatch::AddLogLine(std::string_view text) {
    BeginLine();
    const std::size_t lines = compact::WriteText(lines_.bytes, clock_(), previousMs_, text);
    lines_.lineCount += lines;
    Link(lines);
}

void CompactBatch::AddFlowLine(const ReceivedFlow& flow) {
    BeginLine();
    compact::WriteFlow(lines_.bytes, clock_(), previousMs_, flow);
    ++lines_.lineCount;
    Link(1);
}

void CompactBatch::AddPacketLine(std::uint16_t version, std::uint16_t count,
                                 std::string_view peer) {
    BeginLine();
    compact::WritePacket(lines_.bytes, clock_(), previousMs_, version, count, peer);
    ++lines_.lineCount;
    Link(1);
}

CompactLines CompactBatch::Take() {
    lastBatchBytes_ = lines_.bytes.size();
    CompactLines taken;
    // After the swap, lines_ is empty but still holds the format, ready for the next batch.
    taken.format = lines_.format;
    std::swap(taken, lines_);
    return taken;
}

void CompactBatch::Give(std::string&& emptyBuffer) {
    if (spare_.capacity() >= emptyBuffer.capacity())
        return;
    spare_ = std::move(emptyBuffer);
    spare_.clear();
}
