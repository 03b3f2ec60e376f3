// The abstract data types (RFC 7012 §3.1) of the IANA information elements
// that exporters commonly send, as far as the field-length check needs them:
// which lengths an element's type allows in a template.
#pragma once

#include <cstdint>

enum class ElementType : std::uint8_t {
    Unknown, // not in our table: any length is taken
    Unsigned8,
    Unsigned16,
    Unsigned32,
    Unsigned64,
    Ipv4Address,
    Ipv6Address,
    MacAddress,
    DateTimeSeconds,
    DateTimeMilliseconds,
    DateTimeMicroseconds,
    DateTimeNanoseconds,
    OctetArray, // and string: any length, variable length too
};

// The type of IANA (enterprise 0) element `id`.
ElementType ElementTypeOf(std::uint16_t id);

// Why a field length does not fit its element's type.
enum class LengthFault : std::uint8_t {
    None,
    ReducedSize,      // shorter than the type, on a type without reduced-size encoding
    LongerThanType,   // longer than the type's size
    VariableOnFixed,  // variable length (65535 in IPFIX) on a fixed-size type
};

// Checks `length` (kVariableLength when `variable`) against `type`
// (RFC 7011 §6.2: only unsigned, signed and float64 types may be sent in
// fewer octets than their size).
LengthFault CheckFieldLength(ElementType type, std::uint16_t length, bool variable);
// The type's size in octets; 0 for types without one.
int TypeSize(ElementType type);
