// Every record as JSON Lines, one object a line, for scripts: each v5, v9
// and IPFIX data record and options record with its exporter, stream,
// datagram number and arrival time and every field by its registry name with
// a typed value (see jsonlines/jsonfieldvalue.h); the template events; and,
// at the end of a run, the findings. The form is stable: see the README.
//
// A consumer of decoded messages, so that whatever feeds the listener's
// consumers (a capture read with --read, a listening run) can attach it to
// CollectorControl. Listener thread; it writes through `output` a mebibyte
// at a time, streaming: memory stays bounded however many records pass.
#pragma once

#include "exporters/exporteraccounting.h"
#include "exporters/templatecatalog.h"
#include "findings/findinglog.h"
#include "jsonlines/rfc3339.h"
#include "netflow/elementregistry.h"
#include "netflow/messageconsumer.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class JsonLinesWriter : public netflow::MessageConsumer {
public:
    // Takes a piece of the file's bytes; false when it could not be written.
    using Output = std::function<bool(std::string_view bytes)>;
    static constexpr std::size_t kPieceBytes = 1u << 20;

    // `recordsOnly`: data and options records alone, no template events or
    // findings.
    JsonLinesWriter(Output output, bool recordsOnly);

    void Consume(const netflow::DecodedMessage& message) override;
    // Writes the findings (unless records only) and whatever is left.
    // Returns false when a write failed, now or before.
    bool Finish(const std::vector<Finding>& findings, long long droppedDatagrams);

    bool Failed() const { return failed_; }
    std::uint64_t Lines() const { return lines_; }

private:
    // What a template's records are written with, made once per template.
    struct Layout {
        netflow::SharedTemplate keep;   // the key's template stays alive
        std::vector<std::string> names; // the second of a name reads "name#2"
        std::vector<std::string> keys;  // each name as JSON, with its colon
        std::vector<netflow::DataType> types;
    };

    void Begin(const netflow::DecodedMessage& message, const char* kind);
    // The message's line prefix of `kind` (its object without the closing
    // brace), made once per message into `prefix`.
    const std::string& Prefix(const netflow::DecodedMessage& message, const char* kind,
                              std::string& prefix);
    void End();
    void WriteRecords(const netflow::DecodedMessage& message, const netflow::DecodedSet& set);
    void WriteV5Records(const netflow::DecodedMessage& message);
    void WriteTemplateEvent(const netflow::DecodedMessage& message,
                            const netflow::TemplateEvent& event);
    const Layout& LayoutOf(const netflow::SharedTemplate& layout);
    void Flush();

    Output output_;
    bool recordsOnly_;
    bool failed_ = false;
    std::uint64_t datagram_ = 0; // numbered from 1 since the start, as the findings' examples
    std::uint64_t lines_ = 0;
    // The message's prefix texts, made once per message.
    std::string exporter_;
    std::string arrival_;
    Rfc3339Text arrivalText_;
    std::string recordPrefix_, optionsPrefix_;
    std::string out_;                // lines not yet handed to `output`
    rapidjson::StringBuffer buffer_; // one line written by `writer_`
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
    std::unordered_map<const netflow::FlowTemplate*, Layout> layouts_;
};

// The kept records of the Templates window's selected template as JSON
// Lines, in the same form less what the window does not keep (datagram
// number and arrival).
std::string CatalogRecordsJsonLines(const StreamKey& stream, const CatalogRecords& records);
