/*
 * Appends one field, quoting it only when it holds a comma, quote, CR or LF and doubling each
 * quote inside: a"b becomes "a""b".
 */
#include "exporters/csvfield.h"

void AppendCsvField(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}
