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
        lines_.bytes.reserve(lastBatchBytes_);
        previousMs_ = compact::kNoPrevious;
    }
}

void CompactBatch::AddLogLine(std::string_view text) {
    BeginLine();
    lines_.lineCount += compact::WriteText(lines_.bytes, clock_(), previousMs_, text);
}

void CompactBatch::AddFlowLine(const ReceivedFlow& flow) {
    BeginLine();
    compact::WriteFlow(lines_.bytes, clock_(), previousMs_, flow);
    ++lines_.lineCount;
}

void CompactBatch::AddPacketLine(std::uint16_t version, std::uint16_t count,
                                 std::string_view peer) {
    BeginLine();
    compact::WritePacket(lines_.bytes, clock_(), previousMs_, version, count, peer);
    ++lines_.lineCount;
}

CompactLines CompactBatch::Take() {
    lastBatchBytes_ = lines_.bytes.size();
    CompactLines taken;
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
