/*
 * Each '\n'-ended piece is copied with CR LF in place of its '\n', and a last unterminated piece
 * is copied bare.
 */
#include "report/linebreak.h"

void AppendWithCrLf(std::string& out, std::string_view text) {
    for (std::size_t lineEnd; (lineEnd = text.find('\n')) != std::string_view::npos;) {
        out.append(text.data(), lineEnd);
        out += "\r\n";
        text.remove_prefix(lineEnd + 1);
    }
    out += text;
}
