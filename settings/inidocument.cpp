#include "settings/inidocument.h"

#include <cstddef>

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// One physical line: [begin, contentEnd) is its text, [contentEnd, end) its line end.
struct Line {
    std::size_t begin = 0;
    std::size_t contentEnd = 0;
    std::size_t end = 0;
};

enum class LineKind { Other, Section, Key };

// What a line means, with offsets into the whole text for the parts an edit needs.
struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;      // section or key name, trimmed
    std::size_t valueBegin = 0; // trimmed value span (key lines only)
    std::size_t valueEnd = 0;
};

class LineReader {
public:
    explicit LineReader(std::string_view text)
        : text_(text), pos_(text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0) {}

    bool Next(Line& line) {
        if (pos_ >= text_.size())
            return false;
        line.begin = pos_;
        std::size_t i = pos_;
        while (i < text_.size() && text_[i] != '\r' && text_[i] != '\n')
            ++i;
        line.contentEnd = i;
        if (i < text_.size()) {
            const bool crlf = text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n';
            i += crlf ? 2 : 1;
        }
        line.end = i;
        pos_ = i;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_;
};

ParsedLine Parse(std::string_view text, const Line& line) {
    ParsedLine parsed;
    const std::string_view content = text.substr(line.begin, line.contentEnd - line.begin);
    const std::string_view trimmed = Trim(content);
    if (trimmed.empty() || trimmed.front() == ';')
        return parsed;
    if (trimmed.front() == '[') {
        const std::string_view inner = trimmed.substr(1);
        parsed.kind = LineKind::Section;
        parsed.name = Trim(inner.substr(0, inner.find(']')));
        return parsed;
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = Trim(content.substr(0, equals));
    std::size_t valueBegin = equals + 1;
    std::size_t valueEnd = content.size();
    while (valueBegin < valueEnd && IsBlank(content[valueBegin]))
        ++valueBegin;
    while (valueEnd > valueBegin && IsBlank(content[valueEnd - 1]))
        --valueEnd;
    parsed.valueBegin = line.begin + valueBegin;
    parsed.valueEnd = line.begin + valueEnd;
    return parsed;
}

// Where a key was found, or where its section ends for adding it.
struct KeyLocation {
    bool sectionFound = false;
    bool keyFound = false;
    std::size_t valueBegin = 0; // key found: the value span to replace
    std::size_t valueEnd = 0;
    Line lastEntry; // section found: header or last key line of the section
};

KeyLocation Locate(std::string_view text, std::string_view section, std::string_view key) {
    KeyLocation where;
    LineReader reader(text);
    Line line;
    bool inSection = false;
    while (reader.Next(line)) {
        const ParsedLine parsed = Parse(text, line);
        if (parsed.kind == LineKind::Section) {
            if (inSection)
                break;
            if (!where.sectionFound && EqualsIgnoringCase(parsed.name, section)) {
                inSection = true;
                where.sectionFound = true;
                where.lastEntry = line;
            }
        } else if (inSection && parsed.kind == LineKind::Key) {
            where.lastEntry = line;
            if (EqualsIgnoringCase(parsed.name, key)) {
                where.keyFound = true;
                where.valueBegin = parsed.valueBegin;
                where.valueEnd = parsed.valueEnd;
                return where;
            }
        }
    }
    return where;
}

// The line end new lines get: the file's first one, or LF for a file without any.
std::string_view LineEnd(std::string_view text) {
    LineReader reader(text);
    Line line;
    while (reader.Next(line)) {
        if (line.end > line.contentEnd)
            return text.substr(line.contentEnd, line.end - line.contentEnd);
    }
    return "\n";
}

} // namespace

std::optional<std::string> IniDocument::Value(std::string_view section,
                                              std::string_view key) const {
    const KeyLocation where = Locate(text_, section, key);
    if (!where.keyFound)
        return std::nullopt;
    std::string_view value =
        std::string_view(text_).substr(where.valueBegin, where.valueEnd - where.valueBegin);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

void IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
    const KeyLocation where = Locate(text_, section, key);
    if (where.keyFound) {
        text_.replace(where.valueBegin, where.valueEnd - where.valueBegin, value);
        return;
    }

    const std::string eol(LineEnd(text_));
    const std::string entry = std::string(key) + "=" + std::string(value) + eol;
    if (where.sectionFound) {
        // The section may end with the file's last line, which then has no line end yet.
        const bool lastLineOpen = where.lastEntry.end == where.lastEntry.contentEnd;
        text_.insert(where.lastEntry.end, lastLineOpen ? eol + entry : entry);
        return;
    }

    const bool endsOpen =
        !text_.empty() && text_.back() != '\n' && text_.back() != '\r' && text_ != kUtf8Bom;
    if (endsOpen)
        text_ += eol;
    // Appended piece by piece: GCC 12 at -O2 warns (-Wrestrict) about the
    // overlap checks that "[" + std::string inlines, which are sound.
    text_.append("[").append(section).append("]").append(eol).append(entry);
}
