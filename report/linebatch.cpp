#include "report/linebatch.h"

#include "report/flowtext.h"

#include <utility>

LineBatch::LineBatch(Clock clock, DateTimeText text, LineBreak breaks)
    : clock_(std::move(clock)), text_(std::move(text)), crLf_(breaks == LineBreak::CrLf) {}

void LineBatch::BeginBatch() {
    if (lines_.empty()) {
        if (lines_.capacity() < spare_.capacity())
            lines_.swap(spare_);
        // A quarter more than the last batch: a batch a little larger than
        // the one before would otherwise move to fresh memory near its end.
        lines_.reserve(lastBatchBytes_ + lastBatchBytes_ / 4);
    }
}

void LineBatch::BeginLine() {
    BeginBatch();
    text_.Append(lines_, clock_());
    lines_ += ',';
}

void LineBatch::AddLogLine(std::string_view text) {
    BeginLine();
    // A text that holds line breaks is several lines, each with its line end.
    if (crLf_)
        AppendWithCrLf(lines_, text);
    else
        lines_ += text;
    EndLine();
}

void LineBatch::AddFlowLine(const ReceivedFlow& flow) {
    BeginBatch();
    AppendFlowLine(lines_, clock_(), flow, text_, crLf_ ? "\r\n" : "\n");
}

void LineBatch::AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer) {
    BeginLine();
    AppendPacketText(lines_, version, count, peer);
    EndLine();
}

std::string LineBatch::Take() {
    lastBatchBytes_ = lines_.size();
    return std::exchange(lines_, std::string());
}

void LineBatch::Give(std::string&& emptyBuffer) {
    if (spare_.capacity() >= emptyBuffer.capacity())
        return;
    spare_ = std::move(emptyBuffer);
    spare_.clear();
}
