/*
 * Writes what a run without a window leaves behind: the log's text goes to --output or to standard
 * output first, then each CSV table whose option names a file. Only the tables asked for are
 * written, and a table is written only after the log, because `writeLog` is what fills `tables`.
 * WithJsonLines wraps the log writer so that, with --json, a JSON Lines writer exists only while
 * the log is being written, and the run's findings follow the records in that file.
 * FindingsExitStatus turns the findings into the exit status.
 */
#include "main/commandoutputs.h"

#include "exporters/exportertable.h"
#include "findings/findingtext.h"
#include "jsonlines/jsonlinesfile.h"
#include "report/logfile.h"

#include <QFile>

namespace {

void WriteText(QIODevice& device, const std::string& text) {
    WriteAllOrThrow(device, text.data(), static_cast<qint64>(text.size()));
}

} // namespace

void WriteRunOutputs(const CommandLine& line, std::FILE* out,
                     const std::function<void(QIODevice& device)>& writeLog,
                     const RunTables& tables) {
    // Standard output is flushed before QFile takes over its descriptor, so text already buffered
    // in `out` comes before the log rather than after it.
    if (line.output.isEmpty()) {
        std::fflush(out);
        QFile device;
        if (!device.open(out, QIODevice::WriteOnly))
            throw LogSaveError("Cannot write to standard output");
        writeLog(device);
        if (!device.flush())
            throw LogSaveError("Stream write error");
    } else {
        SaveFileWith(line.output, writeLog);
    }
    // Each table gets its own DateTimeText and CSV string, built only when its option names a
    // file.
    if (!line.exporters.isEmpty()) {
        DateTimeText timeText = DateTimeText::System();
        const std::string csv = ExporterTableCsv(tables.exporters.streams, timeText);
        SaveFileWith(line.exporters, [&csv](QIODevice& device) { WriteText(device, csv); });
    }
    if (!line.findings.isEmpty()) {
        DateTimeText timeText = DateTimeText::System();
        const std::string csv = FindingsCsv(tables.findings, timeText, tables.droppedDatagrams);
        SaveFileWith(line.findings, [&csv](QIODevice& device) { WriteText(device, csv); });
    }
    if (!line.rates.isEmpty())
        SaveFileWith(line.rates, [&tables](QIODevice& device) { WriteText(device, tables.rates); });
}

std::function<void(QIODevice& device)>
WithJsonLines(const CommandLine& line, netflow::MessageConsumer*& json,
              std::function<void(QIODevice& device)> writeLog, const RunTables& tables) {
    if (line.json.isEmpty())
        return writeLog;
    // `line`, `json` and `tables` are captured by reference, so they must outlive every call of
    // the returned function; `writeLog` is moved in.
    return [&line, &json, &tables, writeLog = std::move(writeLog)](QIODevice& device) {
        WriteJsonLinesFile(
            line.json, line.jsonRecordsOnly,
            [&](JsonLinesWriter& writer) {
                // `json` points at the writer only for the length of `writeLog`, so the run adds
                // it as a consumer only while the file is open.
                json = &writer;
                writeLog(device);
                json = nullptr;
            },
            [&tables] { return RunFindings(tables.findings, tables.droppedDatagrams); });
    };
}

int FindingsExitStatus(const CommandLine& line, const std::vector<Finding>& findings) {
    return !line.findings.isEmpty() && AnyErrorFinding(findings) ? kExitErrorFindings : kExitRead;
}
