/*
 * Copies the IANA information elements out of libfixbuf's information model once, on first use,
 * and answers element lookups from that copy. TheRegistry builds the single Registry. In it,
 * slots_ maps each element ID below 0x8000 to an ElementInfo in entries_, whose name views point
 * into the strings held by names_. The type, length and semantics helpers work from the DataType
 * and Semantics enums alone, and DescribeV9Scope from its own fixed names.
 */
#include "netflow/elementregistry.h"

#include <fixbuf/public.h>

#include <array>
#include <deque>
#include <vector>

namespace netflow {

namespace {

// Marks an ID with no entry. entries_ holds at most 0x7FFF elements, so no real index reaches this
// value.
constexpr std::uint16_t kNoEntry = 0xFFFF;
constexpr std::size_t kIanaIds = 0x8000; // element IDs without the enterprise bit

std::string_view UnitsName(std::uint32_t units) {
    // The IANA units registry, numbered as libfixbuf keeps them.
    static constexpr std::array<std::string_view, 16> kNames = {
        "",         "bits",         "octets",       "packets",     "flows",
        "seconds",  "milliseconds", "microseconds", "nanoseconds", "4-octet words",
        "messages", "hops",         "entries",      "frames",      "ports",
        "inferred"};
    // Units numbers past the table, 16 and up, give an empty name, the same as number 0.
    return units < kNames.size() ? kNames[units] : std::string_view{};
}

// Maps libfixbuf's type codes onto DataType; any code not listed, octet arrays included, falls to
// OctetArray.
DataType TypeOf(std::uint8_t fixbufType) {
    switch (fixbufType) {
    case FB_UINT_8:
        return DataType::Unsigned8;
    case FB_UINT_16:
        return DataType::Unsigned16;
    case FB_UINT_32:
        return DataType::Unsigned32;
    case FB_UINT_64:
        return DataType::Unsigned64;
    case FB_INT_8:
        return DataType::Signed8;
    case FB_INT_16:
        return DataType::Signed16;
    case FB_INT_32:
        return DataType::Signed32;
    case FB_INT_64:
        return DataType::Signed64;
    case FB_FLOAT_32:
        return DataType::Float32;
    case FB_FLOAT_64:
        return DataType::Float64;
    case FB_BOOL:
        return DataType::Boolean;
    case FB_MAC_ADDR:
        return DataType::MacAddress;
    case FB_STRING:
        return DataType::String;
    case FB_DT_SEC:
        return DataType::DateTimeSeconds;
    case FB_DT_MILSEC:
        return DataType::DateTimeMilliseconds;
    case FB_DT_MICROSEC:
        return DataType::DateTimeMicroseconds;
    case FB_DT_NANOSEC:
        return DataType::DateTimeNanoseconds;
    case FB_IP4_ADDR:
        return DataType::Ipv4Address;
    case FB_IP6_ADDR:
        return DataType::Ipv6Address;
    case FB_BASIC_LIST:
        return DataType::BasicList;
    case FB_SUB_TMPL_LIST:
        return DataType::SubTemplateList;
    case FB_SUB_TMPL_MULTI_LIST:
        return DataType::SubTemplateMultiList;
    default:
        return DataType::OctetArray;
    }
}

// The IANA elements, copied out of libfixbuf's model once so that lookups
// need neither the library nor a lock.
class Registry {
public:
    Registry() {
        slots_.fill(kNoEntry);
        fbInfoModel_t* model = fbInfoModelAlloc();
        // Asks the model for each ID from 1 up to 0x7FFF with enterprise 0 and keeps only those it
        // knows by name. ID 0 is never asked for, so its slot stays kNoEntry.
        for (std::size_t id = 1; id < kIanaIds; ++id) {
            const fbInfoElement_t* e =
                fbInfoModelGetElementByID(model, static_cast<std::uint16_t>(id), 0);
            if (e == nullptr || e->ref.name == nullptr)
                continue;
            // The name is copied into the deque before the model is freed at the end. A deque
            // keeps its elements in place as it grows, so the name views taken here stay valid; a
            // growing vector of short strings would not keep them valid.
            const std::string& name = names_.emplace_back(e->ref.name);
            ElementInfo info;
            info.known = true;
            info.name = name;
            info.type = TypeOf(e->type);
            const std::uint32_t semantics = FB_IE_SEMANTIC(e->flags);
            // Semantics numbers above SnmpGauge have no enumerator here and become Default, so the
            // cast never leaves the enum's range.
            info.semantics = semantics <= static_cast<std::uint32_t>(Semantics::SnmpGauge)
                                 ? static_cast<Semantics>(semantics)
                                 : Semantics::Default;
            info.units = UnitsName(FB_IE_UNITS(e->flags));
            // The index fits 16 bits because at most 0x7FFF elements are added, one per ID.
            slots_[id] = static_cast<std::uint16_t>(entries_.size());
            entries_.push_back(info);
        }
        fbInfoModelFree(model);
    }

    // Returns null for any enterprise element, for any ID of 0x8000 or more (which would run past
    // slots_) and for any unassigned number. A returned pointer stays valid for the program's
    // life.
    const ElementInfo* Find(std::uint16_t id, std::uint32_t enterprise) const {
        if (enterprise != 0 || id >= kIanaIds || slots_[id] == kNoEntry)
            return nullptr;
        return &entries_[slots_[id]];
    }

private:
    std::array<std::uint16_t, kIanaIds> slots_;
    std::vector<ElementInfo> entries_;
    std::deque<std::string> names_; // the entries' names point in here
};

// Built on the first call from any of the lookups below. The language runs this initialization
// once even when threads race to it, and afterwards the registry is only read.
const Registry& TheRegistry() {
    static const Registry registry;
    return registry;
}

} // namespace

std::string_view DataTypeName(DataType type) {
    static constexpr std::array<std::string_view, 23> kNames = {"octetArray",
                                                                "unsigned8",
                                                                "unsigned16",
                                                                "unsigned32",
                                                                "unsigned64",
                                                                "signed8",
                                                                "signed16",
                                                                "signed32",
                                                                "signed64",
                                                                "float32",
                                                                "float64",
                                                                "boolean",
                                                                "macAddress",
                                                                "string",
                                                                "dateTimeSeconds",
                                                                "dateTimeMilliseconds",
                                                                "dateTimeMicroseconds",
                                                                "dateTimeNanoseconds",
                                                                "ipv4Address",
                                                                "ipv6Address",
                                                                "basicList",
                                                                "subTemplateList",
                                                                "subTemplateMultiList"};
    // Indexes by the enumerator's value, so the 23 names must stay in the enum's order.
    return kNames[static_cast<std::size_t>(type)];
}

// Example: Ipv4Address gives 4; String and BasicList give 0.
std::uint16_t NominalLength(DataType type) {
    switch (type) {
    case DataType::Unsigned8:
    case DataType::Signed8:
    case DataType::Boolean:
        return 1;
    case DataType::Unsigned16:
    case DataType::Signed16:
        return 2;
    case DataType::Unsigned32:
    case DataType::Signed32:
    case DataType::Float32:
    case DataType::DateTimeSeconds:
    case DataType::Ipv4Address:
        return 4;
    case DataType::MacAddress:
        return 6;
    case DataType::Unsigned64:
    case DataType::Signed64:
    case DataType::Float64:
    case DataType::DateTimeMilliseconds:
    case DataType::DateTimeMicroseconds:
    case DataType::DateTimeNanoseconds:
        return 8;
    case DataType::Ipv6Address:
        return 16;
    default:
        return 0;
    }
}

bool AllowsReducedSize(DataType type) {
    switch (type) {
    case DataType::Unsigned8:
    case DataType::Unsigned16:
    case DataType::Unsigned32:
    case DataType::Unsigned64:
    case DataType::Signed8:
    case DataType::Signed16:
    case DataType::Signed32:
    case DataType::Signed64:
    case DataType::Float64:
        return true;
    default:
        return false;
    }
}

// Example: Unsigned32 with length 2 passes as a reduced size (1 to 3 are allowed). Float64 with 4
// passes, but with 2 it fails. Float32 with 2 fails, since only its nominal 4 fits. String with
// kVariableLength passes through the nominal-0 case, while Unsigned32 with kVariableLength fails.
bool LengthFits(DataType type, std::uint16_t length) {
    const std::uint16_t nominal = NominalLength(type);
    if (nominal == 0)
        return true;
    if (length == nominal)
        return true;
    // Float64 is the one reduced-size type allowed just a single smaller length.
    if (type == DataType::Float64)
        return length == 4;
    return AllowsReducedSize(type) && length >= 1 && length < nominal;
}

std::string_view SemanticsName(Semantics semantics) {
    static constexpr std::array<std::string_view, 9> kNames = {
        "",      "quantity", "totalCounter", "deltaCounter", "identifier",
        "flags", "list",     "snmpCounter",  "snmpGauge"};
    // Like DataTypeName, the nine names follow the enum's order.
    return kNames[static_cast<std::size_t>(semantics)];
}

// Returns a copy whose views point into the registry, which lives to the program's end. An unknown
// element comes back as a default ElementInfo: not known, empty name, OctetArray, Default
// semantics.
ElementInfo DescribeElement(std::uint16_t id, std::uint32_t enterprise) {
    const ElementInfo* found = TheRegistry().Find(id, enterprise);
    return found ? *found : ElementInfo{};
}

// Example: enterprise 6871 with ID 5 is never in the registry, as no enterprise element is, so it
// gives "e6871:id5".
std::string ElementName(std::uint16_t id, std::uint32_t enterprise) {
    if (const ElementInfo* found = TheRegistry().Find(id, enterprise))
        return std::string(found->name);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
    // "e" + std::string in optimised builds.
    std::string name = "e";
    name += std::to_string(enterprise);
    name += ":id";
    name += std::to_string(id);
    return name;
}

ElementInfo DescribeV9Scope(std::uint16_t scopeType) {
    static constexpr std::array<std::string_view, 6> kNames = {
        "", "scope System", "scope Interface", "scope Line Card", "scope Cache", "scope Template"};
    // Every scope is described as an Unsigned64 identifier. Only types 1 to 5 are marked known and
    // named; type 0 and types 6 and above keep an empty name.
    ElementInfo info;
    info.type = DataType::Unsigned64;
    info.semantics = Semantics::Identifier;
    if (scopeType >= 1 && scopeType < kNames.size()) {
        info.known = true;
        info.name = kNames[scopeType];
    }
    return info;
}

} // namespace netflow
