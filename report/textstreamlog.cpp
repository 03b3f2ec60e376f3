#include "report/textstreamlog.h"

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
    writer_.Add(text_);
}
