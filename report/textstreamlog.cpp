#include "report/textstreamlog.h"

// The log is appended to from the event loop, which an exception must not
// cross: the failure is kept for the caller to report.
void TextStreamLog::Write(std::string_view text) {
    if (!error_.empty())
        return;
    try {
        writer_.Add(text);
    } catch (const LogSaveError& error) {
        error_ = error.what();
    }
}

void TextStreamLog::AppendLines(std::string_view lines) {
    Write(lines);
}

void TextStreamLog::AppendCompact(const CompactLines& lines) {
    CompactReader reader(lines.bytes);
    CompactRecord record;
    DateTimeText& dateTime = lines.format->Text();
    text_.clear();
    while (!reader.AtEnd()) {
        reader.Next(record);
        compact::AppendText(text_, record, dateTime);
        text_ += '\n';
    }
    Write(text_);
}
