// A JSON Lines file written while something feeds the writer: replaced only
// once all of it was written, as a saved log is.
#pragma once

#include "findings/findinglog.h"
#include "jsonlines/jsonlineswriter.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

// The findings of the run and the datagrams this computer dropped.
using RunFindings = std::pair<std::vector<Finding>, long long>;

// Calls `feed` with a writer into `path`, then writes the findings that
// `findings` gives. Throws LogSaveError ("Cannot create file ...", "Stream
// write error") as saving the log does.
void WriteJsonLinesFile(const QString& path, bool recordsOnly,
                        const std::function<void(JsonLinesWriter& writer)>& feed,
                        const std::function<RunFindings()>& findings);
