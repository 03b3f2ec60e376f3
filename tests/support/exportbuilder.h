// Builds NetFlow v9 and IPFIX datagrams by hand for tests, benchmarks and
// fuzz seeds: a header, then sets added in order. Set lengths and the IPFIX
// message length are filled in by Build().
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
        out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A value of an IPFIX variable-length field, with its length in front.
inline WireBytes Variable(const WireBytes& value) {
    WireBytes out;
    if (value.size() < 255) {
        out.push_back(static_cast<std::uint8_t>(value.size()));
    } else {
        out = {255};
        const WireBytes length = Be(value.size(), 2);
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

struct Field {
    std::uint16_t id;
    std::uint16_t length;
    std::uint32_t enterprise = 0; // IPFIX only: sets the enterprise bit
};

class ExportBuilder {
public:
    static ExportBuilder V9(std::uint32_t sysUptimeMs, std::uint32_t unixSeconds,
                            std::uint32_t sourceId) {
        ExportBuilder b(9);
        b.Put(Be(9, 2));
        b.Put(Be(0, 2)); // count: not read
        b.Put(Be(sysUptimeMs, 4));
        b.Put(Be(unixSeconds, 4));
        b.Put(Be(1, 4)); // sequence
        b.Put(Be(sourceId, 4));
        return b;
    }
    static ExportBuilder Ipfix(std::uint32_t exportSeconds, std::uint32_t domain) {
        ExportBuilder b(10);
        b.Put(Be(10, 2));
        b.Put(Be(0, 2)); // length, filled in by Build()
        b.Put(Be(exportSeconds, 4));
        b.Put(Be(1, 4)); // sequence
        b.Put(Be(domain, 4));
        return b;
    }

    ExportBuilder& Template(std::uint16_t id, const std::vector<Field>& fields) {
        WireBytes body = Be(id, 2);
        Append(body, Be(fields.size(), 2));
        AppendFields(body, fields);
        return Set(version_ == 9 ? 0 : 2, body);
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
        return Set(version_ == 9 ? 1 : 3, body);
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
        return Set(templateId, body);
    }
    // A set with any ID and body; its length is the body's plus 4 unless given.
    ExportBuilder& Set(std::uint16_t id, const WireBytes& body, int length = -1) {
        Put(Be(id, 2));
        Put(Be(length >= 0 ? static_cast<std::size_t>(length) : body.size() + 4, 2));
        Put(body);
        return *this;
    }

    WireBytes Build() const {
        WireBytes out = bytes_;
        if (version_ == 10) {
            out[2] = static_cast<std::uint8_t>(out.size() >> 8);
            out[3] = static_cast<std::uint8_t>(out.size());
        }
        return out;
    }

private:
    explicit ExportBuilder(std::uint16_t version) : version_(version) {}
    static void Append(WireBytes& out, const WireBytes& more) {
        out.insert(out.end(), more.begin(), more.end());
    }
    void Put(const WireBytes& more) { Append(bytes_, more); }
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
    WireBytes bytes_;
};
