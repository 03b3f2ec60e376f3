#include "report/linebatch.h"

#include <utility>

LineBatch::LineBatch(Clock clock, DateTimeText text)
    : clock_(std::move(clock)), text_(std::move(text)) {}

void LineBatch::AddLogLine(std::string_view text) {
    if (lines_.empty()) {
        if (lines_.capacity() < spare_.capacity())
            lines_.swap(spare_);
        lines_.reserve(lastBatchBytes_);
    }
    text_.Append(lines_, clock_());
    lines_ += ',';
    lines_ += text;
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
