// Whether a template field's length suits its element's abstract data type
// (RFC 7011 §6.2 reduced-size encoding, §7 variable length; RFC 7012 §3.1).
#pragma once

#include <cstdint>

// Why a field length does not fit its element's type.
enum class LengthFault : std::uint8_t {
    None,
    ReducedSize,     // shorter than the type, on a type without reduced-size encoding
    LongerThanType,  // longer than the type's size
    VariableOnFixed, // variable length (65535 in IPFIX) on a fixed-size type
};

// The fault of an IANA (enterprise 0) element `id` sent in `length` bytes,
// `variable` when IPFIX variable length. Elements the registry lacks may
// have any length.
LengthFault CheckFieldLength(std::uint16_t id, std::uint16_t length, bool variable);
// The nominal length of element `id`'s type; 0 when it has none.
int NominalLengthOf(std::uint16_t id);
