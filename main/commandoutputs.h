// The files a run without a window writes, the same for a capture read and
// for a listening run: the log's text (--output or standard output), then the
// Exporters table (--exporters), the findings (--findings) and the rates
// (--rates).
#pragma once

#include "exporters/exporteraccounting.h"
#include "findings/findinglog.h"
#include "main/commandline.h"
#include "netflow/messageconsumer.h"

#include <QIODevice>

#include <cstdio>
#include <functional>
#include <vector>

// What a run leaves for the tables once its log's text is written.
struct RunTables {
    ExporterSnapshot exporters;
    std::vector<Finding> findings;
    long long droppedDatagrams = 0;
    std::string rates; // --rates: the per-second buckets as CSV
};

// Opens --output (or `out`), lets `writeLog` write the log's text to it and
// fill `tables`, then writes the tables asked for. Throws LogSaveError with
// the message for the user; whatever else `writeLog` throws goes through,
// and then no output file is made.
void WriteRunOutputs(const CommandLine& line, std::FILE* out,
                     const std::function<void(QIODevice& device)>& writeLog,
                     const RunTables& tables);

// With --json: `writeLog` made to run while `json` points at a JSON Lines
// writer into that file (for the run to add as a consumer), the run's
// findings following its records. Without it, `writeLog` itself.
std::function<void(QIODevice& device)>
WithJsonLines(const CommandLine& line, netflow::MessageConsumer*& json,
              std::function<void(QIODevice& device)> writeLog, const RunTables& tables);

// kExitErrorFindings when --findings was asked for and any finding is an
// error, else kExitRead.
int FindingsExitStatus(const CommandLine& line, const std::vector<Finding>& findings);
