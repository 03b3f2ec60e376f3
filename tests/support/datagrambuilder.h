// Builds NetFlow v5, v9 and IPFIX datagrams by hand, byte by byte and
// independently of the program's own layouts (so that a test catches a wrong
// offset there), with every header field settable. Serves the tests, the
// benchmarks and the fuzz seeds.
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

using WireBytes = std::vector<std::uint8_t>;

// `value` as `size` big-endian bytes.
inline WireBytes Be(std::uint64_t value, std::size_t size) {
    WireBytes out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[size - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

inline void Append(WireBytes& out, const WireBytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

inline WireBytes Address(const std::string& text) {
    WireBytes out(text.find(':') == std::string::npos ? 4 : 16);
    if (::inet_pton(out.size() == 4 ? AF_INET : AF_INET6, text.c_str(), out.data()) != 1)
        throw std::invalid_argument("bad address " + text);
    return out;
}

// The values of one data record, back to back.
inline WireBytes Record(std::initializer_list<WireBytes> values) {
    WireBytes out;
    for (const WireBytes& value : values)
        Append(out, value);
    return out;
}

// A value of an IPFIX variable-length field, with its length in front.
inline WireBytes Variable(const WireBytes& value) {
    WireBytes out;
    if (value.size() < 255) {
        out.push_back(static_cast<std::uint8_t>(value.size()));
    } else {
        out = {255};
        Append(out, Be(value.size(), 2));
    }
    Append(out, value);
    return out;
}

// ---- NetFlow v5 ----

struct V5Flow {
    std::uint8_t src[4] = {};
    std::uint16_t srcPort = 0;
    std::uint8_t dst[4] = {};
    std::uint16_t dstPort = 0;
    std::uint32_t octets = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// A v5 datagram: the 24-byte header, then 48 bytes per record (one packet,
// protocol 6): `flows` first, then zero records up to `records`.
struct V5 {
    int count = -1; // the header's count; -1: the records written
    std::uint32_t uptimeMs = 1'000'000;
    std::uint32_t unixSecs = 1'700'000'000;
    std::uint32_t unixNsecs = 0;
    std::uint32_t sequence = 0;
    std::uint8_t engineType = 0;
    std::uint8_t engineId = 0;
    std::uint16_t sampling = 0;
    std::vector<V5Flow> flows;
    int records = -1; // records written; -1: as many as the count says, else the flows

    WireBytes Build() const {
        const std::size_t written = records >= 0 ? static_cast<std::size_t>(records)
                                    : count >= 0 ? static_cast<std::size_t>(count)
                                                 : flows.size();
        WireBytes b;
        Append(b, Be(5, 2));
        Append(b, Be(count >= 0 ? static_cast<std::size_t>(count) : written, 2));
        Append(b, Be(uptimeMs, 4));
        Append(b, Be(unixSecs, 4));
        Append(b, Be(unixNsecs, 4));
        Append(b, Be(sequence, 4));
        b.push_back(engineType);
        b.push_back(engineId);
        Append(b, Be(sampling, 2));
        for (std::size_t i = 0; i < written; ++i) {
            if (i >= flows.size()) {
                b.resize(b.size() + 48);
                continue;
            }
            const V5Flow& flow = flows[i];
            b.insert(b.end(), flow.src, flow.src + 4);
            b.insert(b.end(), flow.dst, flow.dst + 4);
            Append(b, Be(0, 8)); // nexthop, input and output interface
            Append(b, Be(1, 4)); // packets
            Append(b, Be(flow.octets, 4));
            Append(b, Be(flow.first, 4));
            Append(b, Be(flow.last, 4));
            Append(b, Be(flow.srcPort, 2));
            Append(b, Be(flow.dstPort, 2));
            Append(b, Be(0x00000600, 4)); // pad, tcp flags, protocol 6, tos
            Append(b, Be(0, 8));          // AS numbers, masks, pad
        }
        return b;
    }
};

// The v5 datagram of `flows` with `uptime`, all else zero.
inline WireBytes V5Datagram(std::uint32_t uptime, const std::vector<V5Flow>& flows) {
    V5 v;
    v.uptimeMs = uptime;
    v.unixSecs = 0;
    v.flows = flows;
    return v.Build();
}

// ---- NetFlow v9 and IPFIX ----

struct Field {
    std::uint16_t id;
    std::uint16_t length;
    std::uint32_t enterprise = 0; // IPFIX only: sets the enterprise bit
};

// A header, then sets added in order. Set lengths, the IPFIX message length
// and the v9 count (records of every kind added) are filled in by Build()
// unless set.
class ExportBuilder {
public:
    static ExportBuilder V9(std::uint32_t sysUptimeMs, std::uint32_t unixSeconds,
                            std::uint32_t sourceId) {
        ExportBuilder b(9);
        b.uptime_ = sysUptimeMs;
        b.seconds_ = unixSeconds;
        b.domain_ = sourceId;
        return b;
    }
    static ExportBuilder Ipfix(std::uint32_t exportSeconds, std::uint32_t domain) {
        ExportBuilder b(10);
        b.seconds_ = exportSeconds;
        b.domain_ = domain;
        return b;
    }

    ExportBuilder& Sequence(std::uint32_t sequence) {
        sequence_ = sequence;
        return *this;
    }
    // v9: the header's count; IPFIX: the message length.
    ExportBuilder& Count(std::uint16_t count) {
        count_ = count;
        return *this;
    }

    ExportBuilder& Template(std::uint16_t id, const std::vector<Field>& fields) {
        WireBytes body = Be(id, 2);
        Append(body, Be(fields.size(), 2));
        AppendFields(body, fields);
        return Set(version_ == 9 ? 0 : 2, body, -1, 1);
    }
    ExportBuilder& OptionsTemplate(std::uint16_t id, const std::vector<Field>& scopes,
                                   const std::vector<Field>& fields) {
        WireBytes body = Be(id, 2);
        if (version_ == 9) {
            Append(body, Be(4 * scopes.size(), 2));
            Append(body, Be(4 * fields.size(), 2));
        } else {
            Append(body, Be(scopes.size() + fields.size(), 2));
            Append(body, Be(scopes.size(), 2));
        }
        AppendFields(body, scopes);
        AppendFields(body, fields);
        return Set(version_ == 9 ? 1 : 3, body, -1, 1);
    }
    // IPFIX: withdraws one template ID, or all with the set's own ID.
    ExportBuilder& Withdraw(std::uint16_t id, bool options = false) {
        WireBytes body = Be(id, 2);
        Append(body, Be(0, 2));
        return Set(options ? 3 : 2, body);
    }
    ExportBuilder& Data(std::uint16_t templateId, const std::vector<WireBytes>& records,
                        std::size_t padding = 0) {
        WireBytes body;
        for (const WireBytes& record : records)
            Append(body, record);
        body.resize(body.size() + padding);
        return Set(templateId, body, -1, records.size());
    }
    // A set with any ID and body; its length is the body's plus 4 unless
    // given. `records` counts towards the v9 header's count.
    ExportBuilder& Set(std::uint16_t id, const WireBytes& body, int length = -1,
                       std::size_t records = 0) {
        Append(sets_, Be(id, 2));
        Append(sets_, Be(length >= 0 ? static_cast<std::size_t>(length) : body.size() + 4, 2));
        Append(sets_, body);
        records_ += records;
        return *this;
    }

    WireBytes Build() const {
        WireBytes out = Be(version_, 2);
        if (version_ == 9) {
            Append(out, Be(count_ >= 0 ? static_cast<std::size_t>(count_) : records_, 2));
            Append(out, Be(uptime_, 4));
            Append(out, Be(seconds_, 4));
            Append(out, Be(sequence_, 4));
            Append(out, Be(domain_, 4));
        } else {
            const std::size_t length = 16 + sets_.size();
            Append(out, Be(count_ >= 0 ? static_cast<std::size_t>(count_) : length, 2));
            Append(out, Be(seconds_, 4));
            Append(out, Be(sequence_, 4));
            Append(out, Be(domain_, 4));
        }
        Append(out, sets_);
        return out;
    }

private:
    explicit ExportBuilder(std::uint16_t version) : version_(version) {}
    void AppendFields(WireBytes& out, const std::vector<Field>& fields) const {
        for (const Field& f : fields) {
            const bool enterprise = version_ == 10 && f.enterprise != 0;
            Append(out, Be(enterprise ? (f.id | 0x8000) : f.id, 2));
            Append(out, Be(f.length, 2));
            if (enterprise)
                Append(out, Be(f.enterprise, 4));
        }
    }

    std::uint16_t version_;
    std::uint32_t uptime_ = 0;
    std::uint32_t seconds_ = 0;
    std::uint32_t sequence_ = 1;
    std::uint32_t domain_ = 0;
    int count_ = -1;
    std::size_t records_ = 0;
    WireBytes sets_;
};
