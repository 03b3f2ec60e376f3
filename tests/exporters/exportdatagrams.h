// Builders of NetFlow v5, v9 and IPFIX datagrams with chosen header fields,
// for tests of the exporter accounting.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace exporttest {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

struct V5 {
    std::uint32_t sequence = 0;
    std::uint16_t count = 30;
    std::uint32_t uptimeMs = 1'000'000;
    std::uint32_t unixSecs = 1'700'000'000;
    std::uint32_t unixNsecs = 0;
    std::uint8_t engineType = 0;
    std::uint8_t engineId = 0;
    std::uint16_t sampling = 0;
    int recordsPresent = -1; // records actually written; -1: as count says

    Bytes Build() const {
        Bytes b;
        Put16(b, 5);
        Put16(b, count);
        Put32(b, uptimeMs);
        Put32(b, unixSecs);
        Put32(b, unixNsecs);
        Put32(b, sequence);
        b.push_back(engineType);
        b.push_back(engineId);
        Put16(b, sampling);
        b.resize(b.size() +
                 48 * static_cast<std::size_t>(recordsPresent < 0 ? count : recordsPresent));
        return b;
    }
};

// A set: ID, then the body; the length is filled in unless given.
inline void PutSet(Bytes& b, std::uint16_t id, const Bytes& body, int length = -1) {
    Put16(b, id);
    Put16(b, length < 0 ? static_cast<std::uint32_t>(body.size() + 4)
                        : static_cast<std::uint32_t>(length));
    b.insert(b.end(), body.begin(), body.end());
}

inline Bytes V9Header(std::uint32_t sequence, std::uint16_t count, std::uint32_t sourceId = 0,
                      std::uint32_t uptimeMs = 1'000'000, std::uint32_t unixSecs = 1'700'000'000) {
    Bytes b;
    Put16(b, 9);
    Put16(b, count);
    Put32(b, uptimeMs);
    Put32(b, unixSecs);
    Put32(b, sequence);
    Put32(b, sourceId);
    return b;
}

inline Bytes IpfixHeader(std::uint32_t sequence, std::uint32_t domain = 0,
                         std::uint32_t exportSecs = 1'700'000'000) {
    Bytes b;
    Put16(b, 10);
    Put16(b, 0); // length, see Finish
    Put32(b, exportSecs);
    Put32(b, sequence);
    Put32(b, domain);
    return b;
}

// Writes the message length of an IPFIX message.
inline Bytes Finish(Bytes b) {
    b[2] = static_cast<std::uint8_t>(b.size() >> 8);
    b[3] = static_cast<std::uint8_t>(b.size());
    return b;
}

// Template record body: ID, field count, then (element, length) pairs.
inline Bytes TemplateRecord(std::uint16_t id,
                            std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> fields) {
    Bytes b;
    Put16(b, id);
    Put16(b, static_cast<std::uint32_t>(fields.size()));
    for (auto [element, length] : fields) {
        Put16(b, element);
        Put16(b, length);
    }
    return b;
}

} // namespace exporttest
