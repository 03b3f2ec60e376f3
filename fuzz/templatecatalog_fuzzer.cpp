// Fuzz target: any bytes as a run of datagrams from a few senders, decoded
// into the Templates window's catalog with the first template it lists
// selected, then every tree text and the selected template's records as CSV.
//
// The input is read as records of a 2-byte big-endian length, one byte that
// picks the sender's port, and that many datagram bytes (fewer at the end).
//
// Checks, for every input:
// - no more templates are listed than the catalog's cap, nor more records
//   kept than 1,000;
// - every kept record holds every field of its template;
// - the CSV has a header and one line per kept record.
#include "exporters/templatecatalog.h"
#include "exporters/templatetext.h"
#include "fuzzcheck.h"
#include "netflow/messagedecoder.h"

#include <QTimeZone>

#include <algorithm>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    netflow::MessageDecoder decoder;
    TemplateCatalog catalog;
    CatalogSnapshot snapshot;
    std::span<const std::uint8_t> input(data, size);
    std::int64_t arrivalMs = 1'700'000'000'000;
    while (input.size() >= 3) {
        const std::size_t length = std::min<std::size_t>(
            static_cast<std::size_t>(input[0]) << 8 | input[1], input.size() - 3);
        const auto port = static_cast<std::uint16_t>(2055 + input[2] % 4);
        catalog.Consume(decoder.Decode(input.subspan(3, length), {"192.0.2.1", port}, arrivalMs));
        arrivalMs += 37;
        input = input.subspan(3 + length);
        // As a user would: the first template listed, once there is one.
        catalog.Snapshot(snapshot);
        if (!snapshot.records && !snapshot.streams.empty() &&
            !snapshot.streams[0].templates.empty())
            catalog.Select(0, snapshot.streams[0].templates[0].id);
    }
    catalog.Snapshot(snapshot);

    DateTimeText text(DateTimeSettings{}, QTimeZone::utc());
    std::size_t templates = 0;
    for (const CatalogStream& stream : snapshot.streams) {
        FUZZ_CHECK(!StreamNodeText(stream.key).empty());
        for (const CatalogTemplate& t : stream.templates) {
            ++templates;
            for (int c = 0; c < kTemplateColumns; ++c)
                TemplateCellText(t, static_cast<TemplateColumn>(c), text);
            if (t.definition)
                for (std::size_t f = 0; f < t.definition->Fields().size(); ++f)
                    FUZZ_CHECK(!FieldNodeText(FieldParts(t.definition->Fields()[f], f)).empty());
        }
    }
    FUZZ_CHECK(templates <= TemplateCatalog::kMaxTemplates);
    if (snapshot.records && snapshot.records->layout) {
        const CatalogRecords& records = *snapshot.records;
        FUZZ_CHECK(records.records.size() <= TemplateCatalog::kMaxRecords);
        FUZZ_CHECK(records.origins.size() == records.records.size());
        for (const std::vector<std::uint8_t>& record : records.records)
            FUZZ_CHECK(RecordFieldValues(*records.layout, record).size() ==
                       records.layout->Fields().size());
        const std::string csv = TemplateRecordsCsv(records, text, "\n");
        // A line break inside a value is quoted, so lines are counted outside quotes.
        std::size_t lines = 0;
        bool quoted = false;
        for (char c : csv) {
            if (c == '"')
                quoted = !quoted;
            else if (c == '\n' && !quoted)
                ++lines;
        }
        FUZZ_CHECK(lines == records.records.size() + 1);
    }
    return 0;
}
