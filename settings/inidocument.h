#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text of an INI file, read the way Windows reads private profile files and
// edited one line at a time so that everything else stays exactly as it was.
//
// Reading: section and key names match without regard to case, the first matching
// section and the first matching key in it win, whitespace around names and values
// is trimmed, and one pair of enclosing quotes around a value is dropped. Lines
// starting with ';' are comments; a ';' inside a value is part of the value.
// Line ends may be CR LF, LF or CR alone; a UTF-8 byte order mark is skipped.
//
// Writing replaces only the value of the first matching key, adds a missing key at
// the end of its section and a missing section at the end of the file; all other
// bytes, including line ends, blank lines and comments, are kept.
class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string text) : text_(std::move(text)) {}

    const std::string& Text() const { return text_; }

    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    void SetValue(std::string_view section, std::string_view key, std::string_view value);

private:
    std::string text_;
};
