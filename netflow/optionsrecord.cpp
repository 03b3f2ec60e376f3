/*
 * Reads one options data record against its template in a single pass over its fields, gathering
 * what consumers need: the thing the record names (interface, sampler, VRF or application) with
 * the bytes naming it, the system init time, sampling parameters, the sampler ID, and names and
 * descriptions. ThingNamedBy classifies each field and Float decodes the sampling probability.
 * Results are built in a local reading and copied to `out` only once the whole record fits in
 * `bytes`.
 */
#include "netflow/optionsrecord.h"

#include <bit>

namespace netflow {

namespace {

// A float64, or a float32 sent in four bytes.
std::optional<double> Float(const FieldValue& value) {
    // The unsigned value's bits are reinterpreted, not converted, so eight bytes give a double and
    // four a float widened to double; any other width yields no value.
    if (value.size == 8)
        return std::bit_cast<double>(*UnsignedValue(value));
    if (value.size == 4)
        return std::bit_cast<float>(static_cast<std::uint32_t>(*UnsignedValue(value)));
    return std::nullopt;
}

} // namespace

NamedThing ThingNamedBy(const TemplateField& field) {
    if (field.v9Scope)
        return field.id == 2 ? NamedThing::Interface : NamedThing::None; // RFC 3954 §6.1
    // An enterprise-specific element names nothing, whatever its ID.
    if (field.enterprise != 0)
        return NamedThing::None;
    switch (field.id) {
    case 10:
    case 14:
    case 252:
    case 253:
        return NamedThing::Interface;
    case 48:
    case 302:
        return NamedThing::Sampler;
    case 234:
    case 235:
        return NamedThing::Vrf;
    case 95:
        return NamedThing::Application;
    default:
        return NamedThing::None;
    }
}

std::size_t ReadOptionsRecord(const FlowTemplate& t, std::span<const std::uint8_t> bytes,
                              OptionsReading& out) {
    const std::size_t scopes = t.ScopeCount();
    std::size_t index = 0;
    // Offset just past the last scope field, so `r.scope` spans the record's start through its
    // scopes; two 4-byte scopes leave it at 8.
    std::size_t scopeEnd = 0;
    bool initSeen = false;
    OptionsReading r;
    const std::size_t length =
        ForEachFieldValue(t, bytes, [&](const TemplateField& field, const FieldValue& value) {
            const std::span<const std::uint8_t> v(value.data, value.size);
            // Fields arrive in template order, so the first `scopes` of them are the scope fields.
            if (index++ < scopes) {
                scopeEnd = static_cast<std::size_t>(value.data + value.size - bytes.data());
                r.scopeVariable = r.scopeVariable || field.variable;
            }
            // The first field that names something wins; later naming fields are ignored.
            if (r.thing == NamedThing::None)
                if (const NamedThing thing = ThingNamedBy(field); thing != NamedThing::None) {
                    r.thing = thing;
                    r.thingValue = v;
                }
            // v9 scope fields and enterprise elements only feed the naming above.
            if (field.v9Scope || field.enterprise != 0)
                return;
            // Exporters may send numbers in fewer bytes than the element's type has.
            switch (field.id) {
            case 160:
                // Only the first element 160 counts, even when its value could not be read.
                if (!initSeen)
                    r.systemInitMs = UnsignedValue(value);
                initSeen = true;
                break;
            case 34:
                r.sampling.interval = UnsignedValue(value);
                break;
            case 35:
                r.sampling.algorithm = UnsignedValue(value);
                break;
            case 49:
                r.sampling.samplerMode = UnsignedValue(value);
                break;
            case 50:
                r.sampling.samplerInterval = UnsignedValue(value);
                break;
            case 304:
                r.sampling.selectorAlgorithm = UnsignedValue(value);
                break;
            case 305:
                r.sampling.packetInterval = UnsignedValue(value);
                break;
            case 306:
                r.sampling.packetSpace = UnsignedValue(value);
                break;
            case 309:
                r.sampling.size = UnsignedValue(value);
                break;
            case 310:
                r.sampling.population = UnsignedValue(value);
                break;
            case 311:
                r.sampling.probability = Float(value);
                break;
            case 48:
            case 302:
                if (!r.samplerId)
                    r.samplerId = UnsignedValue(value);
                break;
            case 166:
                // An unreadable value leaves any earlier total in place.
                if (const std::optional<std::uint64_t> total = UnsignedValue(value))
                    r.notSentFlowTotal = total;
                break;
            case 82:
                r.interfaceName = v;
                break;
            case 83:
                r.interfaceDescription = v;
                break;
            case 84:
            case 335:
                r.samplerName = v;
                break;
            case 236:
                r.vrfName = v;
                break;
            case 96:
                r.applicationName = v;
                break;
            case 94:
                r.applicationDescription = v;
                break;
            default:
                break;
            }
        });
    // A record running past `bytes` leaves `out` as it was.
    if (length == 0)
        return 0;
    r.record = bytes.first(length);
    r.scope = bytes.first(scopeEnd);
    // `r` starts fresh, so the set index the caller stored in `out` is carried over; the views in
    // `r` point into `bytes`.
    r.setIndex = out.setIndex;
    out = r;
    return length;
}

} // namespace netflow
