// One field of a CSV line (RFC 4180): as it is, or quoted with its quotes
// doubled when it holds a comma, a quote or a line break.
#pragma once

#include <string>
#include <string_view>

void AppendCsvField(std::string& out, std::string_view field);
