#include "netflow/flowtemplate.h"

#include "netflow/netflow.h"

#include <utility>

namespace netflow {

namespace {

// The length of the field at `at` of a record: the template's, or for a
// variable-length field the one or three length bytes before its value,
// which `at` then passes. False when the record ends before the value does.
bool ReadFieldLength(const TemplateField& field, std::span<const std::uint8_t> bytes,
                     std::size_t& at, std::size_t& length) {
    length = field.length;
    if (field.variable) {
        if (at + 1 > bytes.size())
            return false;
        length = bytes[at++];
        if (length == 255) { // the long form: two more length bytes
            if (at + 2 > bytes.size())
                return false;
            length = LoadBE16(bytes.data() + at);
            at += 2;
        }
    }
    return length <= bytes.size() - at;
}

} // namespace

FlowTemplate::FlowTemplate(std::uint16_t id, bool options, std::vector<TemplateField> fields,
                           std::uint16_t scopeCount)
    : id_(id), options_(options), scopeCount_(scopeCount), fields_(std::move(fields)) {
    firstOf_.assign(fields_.size(), KnownElement::None);
    std::array<bool, kKnownElementCount> seen{};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const TemplateField& field = fields_[i];
        const bool variable = field.variable;
        const KnownElement element = field.enterprise == 0 && !field.v9Scope
                                         ? ClassifyElement(field.id)
                                         : KnownElement::None;
        if (element != KnownElement::None && !seen[static_cast<std::size_t>(element)]) {
            seen[static_cast<std::size_t>(element)] = true;
            firstOf_[i] = element;
            known_.push_back({element, static_cast<std::uint16_t>(i), field.length,
                              static_cast<std::uint32_t>(offset)});
        }
        variableLength_ = variableLength_ || variable;
        offset += variable ? 1 : field.length;
    }
    minRecordLength_ = offset;
}

std::size_t ReadRecord(const FlowTemplate& t, std::span<const std::uint8_t> bytes,
                       RecordValues& out) {
    out.values.fill({});
    if (bytes.size() < t.minRecordLength_)
        return 0;
    if (!t.variableLength_) {
        for (const KnownField& known : t.known_)
            out.values[static_cast<std::size_t>(known.element)] = {bytes.data() + known.offset,
                                                                   known.length};
        return t.minRecordLength_;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < t.fields_.size(); ++i) {
        std::size_t length = 0;
        if (!ReadFieldLength(t.fields_[i], bytes, at, length))
            return 0;
        if (t.firstOf_[i] != KnownElement::None)
            out.values[static_cast<std::size_t>(t.firstOf_[i])] = {bytes.data() + at, length};
        at += length;
    }
    return at;
}

std::size_t RecordLength(const FlowTemplate& t, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < t.MinRecordLength())
        return 0;
    if (!t.HasVariableLength())
        return t.MinRecordLength();
    std::size_t at = 0;
    for (const TemplateField& field : t.Fields()) {
        std::size_t length = 0;
        if (!ReadFieldLength(field, bytes, at, length))
            return 0;
        at += length;
    }
    return at;
}

namespace {

// Reads `count` field specifiers at `at`; false when the body ends first.
bool ReadFields(std::uint16_t version, std::span<const std::uint8_t> body, std::size_t& at,
                std::size_t count, bool v9Scope, std::vector<TemplateField>& fields) {
    for (std::size_t i = 0; i < count; ++i) {
        if (body.size() - at < 4)
            return false;
        TemplateField field;
        field.id = LoadBE16(body.data() + at);
        field.length = LoadBE16(body.data() + at + 2);
        field.v9Scope = v9Scope;
        at += 4;
        if (version == 10 && (field.id & 0x8000)) {
            if (body.size() - at < 4)
                return false;
            field.id &= 0x7FFF;
            field.enterprise = LoadBE32(body.data() + at);
            at += 4;
        }
        // v9 knows no variable length: 65535 is a length like any other.
        field.variable = version == 10 && field.length == kVariableLength;
        fields.push_back(field);
    }
    return true;
}

} // namespace

TemplateSetContent ReadTemplateSet(std::uint16_t version, bool options,
                                   std::span<const std::uint8_t> body) {
    TemplateSetContent content;
    std::size_t at = 0;
    // Fewer bytes than a record header (template ID and one count) is padding.
    while (body.size() - at >= 4) {
        const std::uint16_t id = LoadBE16(body.data() + at);
        const std::uint16_t second = LoadBE16(body.data() + at + 2);
        at += 4;
        std::vector<TemplateField> fields;
        std::uint16_t scopeCount = 0;
        bool whole = true;
        if (version == 10 && second == 0) {
            content.records.push_back({id, true, {}});
            continue;
        }
        if (version == 9 && options) {
            // Scope and option lengths in bytes, four per field.
            if (body.size() - at < 2) {
                content.malformed = true;
                break;
            }
            const std::uint16_t optionBytes = LoadBE16(body.data() + at);
            at += 2;
            scopeCount = second / 4;
            whole = ReadFields(version, body, at, second / 4, true, fields) &&
                    ReadFields(version, body, at, optionBytes / 4, false, fields);
        } else if (options) {
            if (body.size() - at < 2) {
                content.malformed = true;
                break;
            }
            // IPFIX scopes are ordinary elements, the first `scopeCount` ones.
            scopeCount = LoadBE16(body.data() + at);
            at += 2;
            whole = ReadFields(version, body, at, second, false, fields);
        } else {
            whole = ReadFields(version, body, at, second, false, fields);
        }
        if (!whole) {
            content.malformed = true;
            break;
        }
        content.records.push_back(
            {id, false, FlowTemplate(id, options, std::move(fields), scopeCount)});
    }
    return content;
}

} // namespace netflow
