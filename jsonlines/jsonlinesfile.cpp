/*
 * Writes a JSON Lines file through SaveFileWith: a writer bound to the file's device is fed, the
 * findings are appended, and a failed write anywhere becomes a LogSaveError.
 */
#include "jsonlines/jsonlinesfile.h"

#include "report/logfile.h"

#include <QIODevice>

void WriteJsonLinesFile(const QString& path, bool recordsOnly,
                        const std::function<void(JsonLinesWriter& writer)>& feed,
                        const std::function<RunFindings()>& findings) {
    SaveFileWith(path, [&](QIODevice& device) {
        JsonLinesWriter writer(
            [&device](std::string_view bytes) {
                // A piece counts as written only when the device took all of its bytes.
                return device.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                       static_cast<qint64>(bytes.size());
            },
            recordsOnly);
        feed(writer);
        const auto [rows, dropped] = findings();
        if (!writer.Finish(rows, dropped))
            throw LogSaveError("Stream write error");
    });
}
