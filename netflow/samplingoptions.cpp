/*
 * Reads the sampling elements of one options record into a SamplingOptions. ForEachFieldValue
 * hands each field's bytes to a callback, which keeps only IANA elements and stores each known
 * number as a big-endian unsigned value, or as a float for 311. When a field appears twice, its
 * last value stays. A field of an unusable length stores an empty optional over any earlier value.
 */
#include "netflow/samplingoptions.h"

#include <bit>

namespace netflow {

namespace {

// An unsigned number of 1 to 8 bytes: exporters may send fewer bytes than
// the element's type has.
std::optional<std::uint64_t> Unsigned(const FieldValue& value) {
    if (value.size == 0 || value.size > 8)
        return std::nullopt;
    // Big-endian, with any length from one to eight bytes: the bytes 01 00 read as 256.
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < value.size; ++i)
        number = number << 8 | value.data[i];
    return number;
}

// A float64, or a float32 sent in four bytes.
std::optional<double> Float(const FieldValue& value) {
    // The size checks make Unsigned return a value, so dereferencing it holds. The bits are
    // reinterpreted, not converted numerically.
    if (value.size == 8)
        return std::bit_cast<double>(*Unsigned(value));
    if (value.size == 4)
        return std::bit_cast<float>(static_cast<std::uint32_t>(*Unsigned(value)));
    return std::nullopt;
}

} // namespace

SamplingOptions ReadSamplingOptions(const FlowTemplate& t, std::span<const std::uint8_t> record) {
    SamplingOptions options;
    ForEachFieldValue(t, record, [&](const TemplateField& field, const FieldValue& value) {
        // v9 scope fields and enterprise elements reuse these numbers with other meanings, so they
        // are passed over.
        if (field.v9Scope || field.enterprise != 0)
            return;
        switch (field.id) {
        case 34:
            options.interval = Unsigned(value);
            break;
        case 35:
            options.algorithm = Unsigned(value);
            break;
        case 49:
            options.samplerMode = Unsigned(value);
            break;
        case 50:
            options.samplerInterval = Unsigned(value);
            break;
        case 304:
            options.selectorAlgorithm = Unsigned(value);
            break;
        case 305:
            options.packetInterval = Unsigned(value);
            break;
        case 306:
            options.packetSpace = Unsigned(value);
            break;
        case 309:
            options.size = Unsigned(value);
            break;
        case 310:
            options.population = Unsigned(value);
            break;
        case 311:
            options.probability = Float(value);
            break;
        default:
            break;
        }
    });
    return options;
}

} // namespace netflow
