// What one run of the exporter checks over a datagram needs: shared by the
// files the checks are written in. Private to findings/.
#pragma once

#include "findings/findingchecks.h"

struct FindingChecks::Datagram {
    Stream& stream;
    const netflow::DecodedMessage& message;
    std::span<const std::uint8_t> bytes; // v5 and v9: the datagram; IPFIX: the message
    std::int64_t arrivalMs;
    int version;
    std::int64_t exportMs = 0; // the header's clock
    // What the records' times are read against (v9 and IPFIX).
    netflow::RecordClock clock{};
    std::uint32_t records = 0;     // every record read: template, options and data
    std::uint32_t flowRecords = 0; // data records of templates that are not options templates
    bool recordsKnown = true;      // false once a data set could not be read
    // Codes already counted for this datagram: a finding counts once per datagram.
    std::array<bool, kFindingCodes> found{};
};
