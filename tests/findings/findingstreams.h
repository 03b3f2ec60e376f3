// Hand-made streams of NetFlow v5, v9 and IPFIX datagrams for the exporter
// checks: a clean exporter by default, with hooks that put one fault in.
// Each datagram comes with its arrival time, a few ms after the exporter's
// clock, so that a clean stream is clean in every respect. A Listening
// reads them as the listener does: decoded once, counted, then checked.
#pragma once

#include "findings/findingchecks.h"
#include "netflow/messagedecoder.h"
#include "support/datagrambuilder.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace findingtest {

inline constexpr std::int64_t kT0Seconds = 1'700'000'000;

struct Sent {
    WireBytes bytes;
    std::int64_t arrivalMs = 0;
};
using SentStream = std::vector<Sent>;

// Writes `value` as `size` big-endian bytes at `offset`.
inline void SetBe(WireBytes& b, std::size_t offset, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        b[offset + size - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

using Patch = std::function<void(int i, WireBytes& bytes, std::int64_t& arrivalMs)>;

// v5: 30 records a datagram, flow_sequence counting flows, one datagram a
// second, every flow between uptime - 2 s and uptime - 1 s.
inline SentStream V5Stream(int datagrams, const Patch& patch = {}) {
    SentStream out;
    for (int i = 0; i < datagrams; ++i) {
        WireBytes b(24 + 48 * 30, 0);
        const std::uint32_t uptime = 1'000'000 + 1000 * static_cast<std::uint32_t>(i);
        SetBe(b, 0, 5, 2);
        SetBe(b, 2, 30, 2);
        SetBe(b, 4, uptime, 4);
        SetBe(b, 8, static_cast<std::uint64_t>(kT0Seconds + i), 4);
        SetBe(b, 16, 30 * static_cast<std::uint64_t>(i), 4);
        for (int r = 0; r < 30; ++r) {
            SetBe(b, 24 + 48 * r + 24, uptime - 2000, 4);
            SetBe(b, 24 + 48 * r + 28, uptime - 1000, 4);
        }
        std::int64_t arrival = (kT0Seconds + i) * 1000 + 5;
        if (patch)
            patch(i, b, arrival);
        out.push_back({std::move(b), arrival});
    }
    return out;
}

// v9 and IPFIX: one message a second with `recordsPer` data records of
// template 256, the template in the first message and every `templateEvery`.
struct Templated {
    int version = 10;
    int datagrams = 20;
    int templateEvery = 10;
    int recordsPer = 5;
    std::vector<Field> fields; // empty: the default for the version
    // The record `r` of datagram `i`, exported at `exportMs` (v9: uptime).
    std::function<WireBytes(int i, int r, std::int64_t exportMs, std::uint32_t uptime)> record;
    // Extra sets before the template set and after the data set.
    std::function<void(int i, ExportBuilder&)> before, after;
    // Extra records those sets add, for the v9 count.
    int extraRecords = 0;
    Patch patch;
    bool withData = true;
    std::size_t padding = 0; // zero bytes after the data set's records
};

inline std::vector<Field> DefaultFields(int version) {
    if (version == 9)
        return {{8, 4}, {12, 4}, {22, 4}, {21, 4}, {1, 4}};
    return {{8, 4}, {12, 4}, {152, 8}, {153, 8}, {1, 8}};
}

inline WireBytes DefaultRecord(int version, std::int64_t exportMs, std::uint32_t uptime) {
    if (version == 9)
        return Record({Address("192.0.2.1"), Address("192.0.2.2"), Be(uptime - 2000, 4),
                       Be(uptime - 1000, 4), Be(100, 4)});
    return Record({Address("192.0.2.1"), Address("192.0.2.2"),
                   Be(static_cast<std::uint64_t>(exportMs - 2000), 8),
                   Be(static_cast<std::uint64_t>(exportMs - 1000), 8), Be(100, 8)});
}

inline SentStream TemplatedStream(const Templated& c) {
    SentStream out;
    const std::vector<Field> fields = c.fields.empty() ? DefaultFields(c.version) : c.fields;
    for (int i = 0; i < c.datagrams; ++i) {
        const auto seconds = static_cast<std::uint32_t>(kT0Seconds + i);
        const std::uint32_t uptime = 1'000'000 + 1000 * static_cast<std::uint32_t>(i);
        const std::int64_t exportMs = std::int64_t{seconds} * 1000;
        ExportBuilder b = c.version == 9 ? ExportBuilder::V9(uptime, seconds, 7)
                                         : ExportBuilder::Ipfix(seconds, 7);
        if (c.before)
            c.before(i, b);
        const bool withTemplate = i % c.templateEvery == 0;
        if (withTemplate)
            b.Template(256, fields);
        const int records = c.withData ? c.recordsPer : 0;
        if (c.withData) {
            std::vector<WireBytes> data;
            for (int r = 0; r < records; ++r)
                data.push_back(c.record ? c.record(i, r, exportMs, uptime)
                                        : DefaultRecord(c.version, exportMs, uptime));
            b.Data(256, data, c.padding);
        }
        if (c.after)
            c.after(i, b);
        WireBytes bytes = b.Build();
        if (c.version == 9) {
            SetBe(bytes, 2,
                  static_cast<std::uint64_t>(records + (withTemplate ? 1 : 0) + c.extraRecords), 2);
            SetBe(bytes, 12, static_cast<std::uint64_t>(i), 4);
        } else {
            SetBe(bytes, 8, static_cast<std::uint64_t>(records) * static_cast<std::uint64_t>(i), 4);
        }
        std::int64_t arrival = exportMs + 5;
        if (c.patch)
            c.patch(i, bytes, arrival);
        out.push_back({std::move(bytes), arrival});
    }
    return out;
}

// The listener's decoder, accounting and checks, in its order.
struct Listening {
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    FindingLog log;
    FindingChecks checks{log, accounting};

    void Feed(std::span<const std::uint8_t> bytes, std::uint16_t port, std::int64_t arrivalMs,
              std::string_view address = "192.0.2.9") {
        const netflow::DecodedMessage& message = decoder.Decode(bytes, {address, port}, arrivalMs);
        accounting.Consume(message);
        checks.Consume(message);
    }
    // As at a new start.
    void Reset() {
        decoder.Reset();
        accounting.Reset();
        log.Reset();
        checks.Reset();
    }
};

} // namespace findingtest
