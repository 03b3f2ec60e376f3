// NetFlow v9 and IPFIX templates: how the records of a data set are laid out,
// read from template and options template sets, and how a data record's
// values are found through them.
#pragma once

#include "netflow/exportelements.h"
#include "netflow/netflow.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace netflow {

// An IPFIX field of this length carries its own length in front of its value.
inline constexpr std::uint16_t kVariableLength = 0xFFFF;

struct TemplateField {
    std::uint16_t id = 0; // without the IPFIX enterprise bit
    std::uint16_t length = 0;
    std::uint32_t enterprise = 0; // 0 for IANA elements and all v9 fields
    bool v9Scope = false;         // a v9 options scope type, not an element ID
    bool variable = false;        // IPFIX length kVariableLength: v9 has no such thing

    friend bool operator==(const TemplateField&, const TemplateField&) = default;
};

// A value's bytes in a data record, empty when the record lacks it.
struct FieldValue {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool Present() const { return data != nullptr; }
};

struct RecordValues {
    std::array<FieldValue, kKnownElementCount> values{};
    const FieldValue& operator[](KnownElement e) const {
        return values[static_cast<std::size_t>(e)];
    }
};

// Where a known element lies in a record of the template.
struct KnownField {
    KnownElement element = KnownElement::None;
    std::uint16_t fieldIndex = 0;
    std::uint16_t length = 0; // fixed length, or kVariableLength
    std::uint32_t offset = 0; // valid when the template has no variable-length field
};

class FlowTemplate {
public:
    FlowTemplate() = default;
    // `scopeCount`: the leading fields of an options template that are its scope.
    FlowTemplate(std::uint16_t id, bool options, std::vector<TemplateField> fields,
                 std::uint16_t scopeCount = 0);

    std::uint16_t Id() const { return id_; }
    bool IsOptions() const { return options_; }
    std::uint16_t ScopeCount() const { return scopeCount_; }
    const std::vector<TemplateField>& Fields() const { return fields_; }
    // The shortest record: a variable-length field takes at least its one
    // length byte.
    std::size_t MinRecordLength() const { return minRecordLength_; }
    bool HasVariableLength() const { return variableLength_; }
    // The known elements the template carries, the first of each only.
    const std::vector<KnownField>& Known() const { return known_; }

private:
    std::uint16_t id_ = 0;
    bool options_ = false;
    std::uint16_t scopeCount_ = 0;
    std::vector<TemplateField> fields_;
    std::size_t minRecordLength_ = 0;
    bool variableLength_ = false;
    std::vector<KnownField> known_;
    // Per field: the known element it holds if it is the first to hold it.
    std::vector<KnownElement> firstOf_;

    friend std::size_t ReadRecord(const FlowTemplate&, std::span<const std::uint8_t>,
                                  RecordValues&);
};

// Reads the data record at the front of `bytes` through `t` into `out` and
// returns the record's length; 0 when `bytes` does not hold the whole record.
std::size_t ReadRecord(const FlowTemplate& t, std::span<const std::uint8_t> bytes,
                       RecordValues& out);

// The length of the data record at the front of `bytes`; 0 when `bytes` does
// not hold the whole record.
std::size_t RecordLength(const FlowTemplate& t, std::span<const std::uint8_t> bytes);

// Calls onField(field, value) for each field of the data record at the front
// of `bytes`, in template order, and returns the record's length; 0, before
// any call, when `bytes` does not hold the whole record. Slower than
// ReadRecord: for records whose every field matters, such as options.
template <typename OnField>
std::size_t ForEachFieldValue(const FlowTemplate& t, std::span<const std::uint8_t> bytes,
                              OnField&& onField) {
    const std::size_t length = RecordLength(t, bytes);
    if (length == 0)
        return 0;
    std::size_t at = 0;
    for (const TemplateField& field : t.Fields()) {
        std::size_t size = field.length;
        if (field.variable) {
            size = bytes[at++];
            if (size == 255) {
                size = LoadBE16(bytes.data() + at);
                at += 2;
            }
        }
        onField(field, FieldValue{bytes.data() + at, size});
        at += size;
    }
    return length;
}

// The unsigned big-endian number of a value of 1 to 8 bytes; nothing for
// other lengths. Inline: several are read for every record.
inline std::optional<std::uint64_t> UnsignedValue(const FieldValue& value) {
    const std::uint8_t* p = value.data;
    switch (value.size) {
    case 2:
        return LoadBE16(p);
    case 4:
        return LoadBE32(p);
    case 8:
        return std::uint64_t{LoadBE32(p)} << 32 | LoadBE32(p + 4);
    case 1:
    case 3:
    case 5:
    case 6:
    case 7: {
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < value.size; ++i)
            number = number << 8 | p[i];
        return number;
    }
    default: // absent (size 0) or longer than a number
        return std::nullopt;
    }
}

} // namespace netflow
