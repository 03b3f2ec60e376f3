/*
 * Builds the per-template index through which a data record's known elements are found, then reads
 * records with it. The constructor walks the fields once to find each first-seen known element's
 * fixed offset, the shortest record length and whether any field has a variable length. ReadRecord
 * uses the fixed offsets when no field is variable; otherwise it walks every field through
 * ReadFieldLength, as RecordLength also does to measure a record without keeping values.
 */
#include "netflow/flowtemplate.h"

#include "netflow/netflow.h"

#include <array>
#include <utility>

namespace netflow {

namespace {

// The length of the field at `at` of a record: the template's, or for a
// variable-length field the one or three length bytes before its value,
// which `at` then passes. False when the record ends before the value does.
bool ReadFieldLength(const TemplateField& field, std::span<const std::uint8_t> bytes,
                     std::size_t& at, std::size_t& length) {
    length = field.length;
    // Example: bytes 255, 0x01, 0x00 give length 256 and move at by three; a first byte of 10
    // gives 10 and moves at by one.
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
    // The earlier checks keep at within bytes, so this subtraction cannot wrap.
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
        // Enterprise fields and v9 scope types are left unclassified, since their numbers are not
        // IANA element IDs.
        const KnownElement element = field.enterprise == 0 && !field.v9Scope
                                         ? ClassifyElement(field.id)
                                         : KnownElement::None;
        // A known element repeated later in the template is ignored, so reads always take its
        // first occurrence.
        if (element != KnownElement::None && !seen[static_cast<std::size_t>(element)]) {
            seen[static_cast<std::size_t>(element)] = true;
            firstOf_[i] = element;
            known_.push_back({element, static_cast<std::uint16_t>(i), field.length,
                              static_cast<std::uint32_t>(offset)});
        }
        variableLength_ = variableLength_ || variable;
        // A variable-length field counts only its one length byte here, so offsets after it are
        // not where values lie. That is why known_ offsets are used only by templates with no such
        // field. Example: fields 8 (4 bytes), 12 (4), 7 (2) give offsets 0, 4, 8 and a minimum of
        // 10.
        offset += variable ? 1 : field.length;
    }
    minRecordLength_ = offset;
}

std::size_t ReadRecord(const FlowTemplate& t, std::span<const std::uint8_t> bytes,
                       RecordValues& out) {
    // Cleared first so that elements the template lacks, or a record that is too short, leave no
    // values from an earlier record.
    out.values.fill({});
    if (bytes.size() < t.minRecordLength_)
        return 0;
    // Without variable fields every record is exactly the minimum length, and each known value
    // lies at its precomputed offset.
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

// The same walk as ReadRecord's variable path, keeping no values.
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

} // namespace netflow
