// How a log's lines end when its text is handed over: with '\n', as the log
// keeps them, or with CR LF, as a log file has them.
#pragma once

#include <string>
#include <string_view>

enum class LineBreak { Lf, CrLf };

// Appends `text` to `out` with every '\n' written as CR LF.
void AppendWithCrLf(std::string& out, std::string_view text);
