// What an information element is: its name, abstract data type, semantics and
// units as the IANA IPFIX information element registry gives them (RFC 7012).
// v9 field types 1-127 share those numbers and meanings (RFC 3954 §8).
// Filled once from libfixbuf's information model, then read without locks
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace netflow {

// The IANA abstract data types (RFC 7012 §3.1, RFC 6313 for the lists).
enum class DataType : std::uint8_t {
    OctetArray,
    Unsigned8,
    Unsigned16,
    Unsigned32,
    Unsigned64,
    Signed8,
    Signed16,
    Signed32,
    Signed64,
    Float32,
    Float64,
    Boolean,
    MacAddress,
    String,
    DateTimeSeconds,
    DateTimeMilliseconds,
    DateTimeMicroseconds,
    DateTimeNanoseconds,
    Ipv4Address,
    Ipv6Address,
    BasicList,
    SubTemplateList,
    SubTemplateMultiList,
};

// The registry's name of the type: "unsigned32", "dateTimeMilliseconds".
std::string_view DataTypeName(DataType type);

// The type's full length in octets; 0 for the types of any length (octet
// arrays, strings and lists).
std::uint16_t NominalLength(DataType type);

// Whether an exporter may send a value of the type in fewer octets than its
// nominal length: integers and float64 (RFC 7011 §6.2).
bool AllowsReducedSize(DataType type);

// Whether a field of `length` octets (kVariableLength included) can carry a
// value of the type: its nominal length, a reduced size where allowed
// (float64 only as float32), any length for the types of any length.
bool LengthFits(DataType type, std::uint16_t length);

// The IANA semantics (RFC 7012 §3.2); Default when the registry gives none.
enum class Semantics : std::uint8_t {
    Default,
    Quantity,
    TotalCounter,
    DeltaCounter,
    Identifier,
    Flags,
    List,
    SnmpCounter,
    SnmpGauge,
};
std::string_view SemanticsName(Semantics semantics); // "deltaCounter"; empty for Default

struct ElementInfo {
    bool known = false;    // the registry has it
    std::string_view name; // "sourceIPv4Address"; empty when unknown
    DataType type = DataType::OctetArray;
    Semantics semantics = Semantics::Default;
    std::string_view units; // "octets", "milliseconds"; empty when none
};

// The registry's entry for an IANA element (`enterprise` 0). Enterprise
// elements and unassigned numbers come back unknown, as octet arrays.
ElementInfo DescribeElement(std::uint16_t id, std::uint32_t enterprise);

// The element's registry name, or "e<enterprise>:id<element>" when the
// registry lacks it ("e0:id999" for an unassigned IANA number).
std::string ElementName(std::uint16_t id, std::uint32_t enterprise);

// A v9 options scope field (RFC 3954 §6.1): "scope System", "scope
// Interface", "scope Line Card", "scope Cache", "scope Template", or "scope
// <type>" for another type. Scope values are numbers.
ElementInfo DescribeV9Scope(std::uint16_t scopeType);

} // namespace netflow
