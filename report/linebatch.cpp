#include "report/linebatch.h"

#include <utility>

LineBatch::LineBatch(Clock clock, DateTimeText text)
    : clock_(std::move(clock)), text_(std::move(text)) {}

void LineBatch::AddLogLine(std::string_view text) {
    text_.Append(lines_, clock_());
    lines_ += ',';
    lines_ += text;
    lines_ += '\n';
}

std::string LineBatch::Take() {
    return std::exchange(lines_, std::string());
}
