#include "report/linebatch.h"

#include "report/flowtext.h"

#include <utility>

LineBatch::LineBatch(Clock clock, DateTimeText text)
    : clock_(std::move(clock)), text_(std::move(text)) {}

void LineBatch::BeginLine() {
    if (lines_.empty()) {
        if (lines_.capacity() < spare_.capacity())
            lines_.swap(spare_);
        lines_.reserve(lastBatchBytes_);
    }
    text_.Append(lines_, clock_());
    lines_ += ',';
}

void LineBatch::AddLogLine(std::string_view text) {
    BeginLine();
    lines_ += text;
    lines_ += '\n';
}

void LineBatch::AddFlowLine(const ReceivedFlow& flow) {
    BeginLine();
    AppendFlowText(lines_, flow, text_);
    lines_ += '\n';
}

void LineBatch::AddPacketLine(std::uint16_t version, std::uint16_t count, std::string_view peer) {
    BeginLine();
    AppendPacketText(lines_, version, count, peer);
    lines_ += '\n';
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
