// Fuzz target: any bytes as a run of datagrams from a few senders, decoded
// and counted per exporter stream, then shown as the Exporters table's CSV.
//
// The input is read as records of a 2-byte big-endian length, one byte that
// picks the sender's port, and that many datagram bytes (fewer at the end).
//
// Checks, for every input:
// - every datagram is counted once: on a stream or as untracked;
// - no stream holds more malformed, out-of-order or restart counts than it
//   has datagrams, nor a v5 stream more than 30 records a datagram;
// - the CSV has a header and one line per stream.
#include "exporters/exporteraccounting.h"
#include "exporters/exportertable.h"
#include "fuzzcheck.h"
#include "netflow/messagedecoder.h"

#include <QTimeZone>

#include <algorithm>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    std::span<const std::uint8_t> input(data, size);
    std::uint64_t fed = 0;
    std::int64_t arrivalMs = 1'700'000'000'000;
    while (input.size() >= 3) {
        const std::size_t length = std::min<std::size_t>(
            static_cast<std::size_t>(input[0]) << 8 | input[1], input.size() - 3);
        const auto port = static_cast<std::uint16_t>(2055 + input[2] % 4);
        accounting.Count(decoder.Decode(input.subspan(3, length), {"192.0.2.1", port}, arrivalMs));
        ++fed;
        arrivalMs += 37;
        input = input.subspan(3 + length);
    }

    const ExporterSnapshot snapshot = accounting.Snapshot(arrivalMs);
    std::uint64_t counted = snapshot.untrackedDatagrams;
    for (const StreamFigures& s : snapshot.streams) {
        counted += s.datagrams;
        FUZZ_CHECK(s.datagrams > 0);
        FUZZ_CHECK(s.MalformedTotal() <= s.datagrams);
        FUZZ_CHECK(s.outOfOrder <= s.datagrams);
        FUZZ_CHECK(s.restarts <= s.datagrams);
        if (s.key.version == 5)
            FUZZ_CHECK(s.records <= 30 * s.datagrams);
        FUZZ_CHECK(s.recordsPerSecond >= 0);
    }
    FUZZ_CHECK(counted == fed);

    DateTimeText text(DateTimeSettings{}, QTimeZone::utc());
    const std::string csv = ExporterTableCsv(snapshot.streams, text);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) ==
               snapshot.streams.size() + 1);
    return 0;
}
