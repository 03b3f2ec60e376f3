// Fuzz target: any bytes as a run of datagrams from a few senders, decoded,
// counted per exporter stream and checked for exporter faults, as the listener does,
// then shown as the Findings table's CSV.
//
// The input is read as records of a 2-byte big-endian length, one byte that
// picks the sender's port (low two bits) and how long after the previous
// datagram this one arrives (the other six, in half minutes), and that many
// datagram bytes (fewer at the end).
//
// Checks, for every input:
// - no more findings than the cap, and each counted at most once a datagram;
// - every finding's example is a datagram that was fed, and its byte offset
//   lies within that datagram;
// - the CSV has a header and one line per finding.
#include "findings/findingchecks.h"
#include "findings/findingtext.h"
#include "fuzzcheck.h"
#include "netflow/messagedecoder.h"

#include <QTimeZone>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    FindingLog log;
    FindingChecks checks(log, accounting);
    std::vector<std::size_t> sizes; // of each datagram fed, in order
    std::span<const std::uint8_t> input(data, size);
    std::int64_t arrivalMs = 1'700'000'000'000;
    while (input.size() >= 3) {
        const std::size_t length = std::min<std::size_t>(
            static_cast<std::size_t>(input[0]) << 8 | input[1], input.size() - 3);
        const auto port = static_cast<std::uint16_t>(2055 + (input[2] & 3));
        arrivalMs += 37 + std::int64_t{input[2] >> 2} * 30'000;
        const std::span<const std::uint8_t> datagram = input.subspan(3, length);
        const netflow::DecodedMessage& message =
            decoder.Decode(datagram, {"192.0.2.1", port}, arrivalMs);
        accounting.Consume(message);
        checks.Consume(message);
        sizes.push_back(length);
        input = input.subspan(3 + length);
    }

    const std::vector<Finding> findings = log.Snapshot();
    FUZZ_CHECK(findings.size() <= FindingLog::kMaxFindings);
    for (const Finding& f : findings) {
        FUZZ_CHECK(f.count >= 1 && f.count <= sizes.size());
        FUZZ_CHECK(f.exampleDatagram >= 1 && f.exampleDatagram <= sizes.size());
        FUZZ_CHECK(f.exampleOffset < sizes[f.exampleDatagram - 1]);
        FUZZ_CHECK(f.firstSeenMs <= f.lastSeenMs);
    }

    DateTimeText text(DateTimeSettings{}, QTimeZone::utc());
    const std::string csv = FindingsCsv(findings, text, 0);
    FUZZ_CHECK(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')) ==
               findings.size() + 1);
    return 0;
}
