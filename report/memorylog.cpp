/*
 * Lines are stored split at '\n' and rejoined with '\n' between them, with no break after the
 * last.
 */
#include "report/memorylog.h"

void MemoryLog::AppendLines(std::string_view lines) {
    // A trailing '\n' adds no empty line, since the loop ends once nothing remains.
    while (!lines.empty()) {
        const std::size_t end = lines.find('\n');
        lines_.emplace_back(lines.substr(0, end));
        if (end == std::string_view::npos)
            break;
        lines.remove_prefix(end + 1);
    }
}

std::string MemoryLog::Text() const {
    std::string text;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines_[i];
    }
    return text;
}
