/*
 * Maps an IANA element number to its abstract data type through a 256-slot array built at compile
 * time from a list of pairs, then judges a field length against that type's size. ElementTypeOf
 * does the lookup and TypeSize gives each type's octet count. CheckFieldLength combines the two:
 * types without a size accept any length, fixed-size types refuse variable and over-long lengths,
 * and only the unsigned types may be shorter.
 */
#include "findings/elementtypes.h"

#include <array>

namespace {

using T = ElementType;

// Every id in the list must stay below kTableSize so that MakeTable can place it in the array.
struct Entry {
    std::uint16_t id;
    ElementType type;
};

// From the IANA IPFIX information element registry.
constexpr Entry kEntries[] = {
    {1, T::Unsigned64},    {2, T::Unsigned64},    {3, T::Unsigned64},    {4, T::Unsigned8},
    {5, T::Unsigned8},     {6, T::Unsigned16},    {7, T::Unsigned16},    {8, T::Ipv4Address},
    {9, T::Unsigned8},     {10, T::Unsigned32},   {11, T::Unsigned16},   {12, T::Ipv4Address},
    {13, T::Unsigned8},    {14, T::Unsigned32},   {15, T::Ipv4Address},  {16, T::Unsigned32},
    {17, T::Unsigned32},   {18, T::Ipv4Address},  {19, T::Unsigned64},   {20, T::Unsigned64},
    {21, T::Unsigned32},   {22, T::Unsigned32},   {23, T::Unsigned64},   {24, T::Unsigned64},
    {25, T::Unsigned64},   {26, T::Unsigned64},   {27, T::Ipv6Address},  {28, T::Ipv6Address},
    {29, T::Unsigned8},    {30, T::Unsigned8},    {31, T::Unsigned32},   {32, T::Unsigned16},
    {33, T::Unsigned8},    {36, T::Unsigned16},   {37, T::Unsigned16},   {38, T::Unsigned8},
    {39, T::Unsigned8},    {40, T::Unsigned64},   {41, T::Unsigned64},   {42, T::Unsigned64},
    {44, T::Ipv4Address},  {45, T::Ipv4Address},  {46, T::Unsigned8},    {47, T::Ipv4Address},
    {52, T::Unsigned8},    {53, T::Unsigned8},    {54, T::Unsigned32},   {55, T::Unsigned8},
    {56, T::MacAddress},   {57, T::MacAddress},   {58, T::Unsigned16},   {59, T::Unsigned16},
    {60, T::Unsigned8},    {61, T::Unsigned8},    {62, T::Ipv6Address},  {63, T::Ipv6Address},
    {64, T::Unsigned32},   {80, T::MacAddress},   {81, T::MacAddress},   {82, T::OctetArray},
    {83, T::OctetArray},   {85, T::Unsigned64},   {86, T::Unsigned64},   {88, T::Unsigned16},
    {130, T::Ipv4Address}, {131, T::Ipv6Address}, {136, T::Unsigned8},   {139, T::Unsigned16},
    {148, T::Unsigned64},  {149, T::Unsigned32},  {150, T::DateTimeSeconds},
    {151, T::DateTimeSeconds},                    {152, T::DateTimeMilliseconds},
    {153, T::DateTimeMilliseconds},               {154, T::DateTimeMicroseconds},
    {155, T::DateTimeMicroseconds},               {156, T::DateTimeNanoseconds},
    {157, T::DateTimeNanoseconds},                {158, T::Unsigned32},  {159, T::Unsigned32},
    {160, T::DateTimeMilliseconds},               {161, T::Unsigned32},  {162, T::Unsigned32},
    {176, T::Unsigned8},   {177, T::Unsigned8},   {178, T::Unsigned8},   {179, T::Unsigned8},
    {180, T::Unsigned16},  {181, T::Unsigned16},  {182, T::Unsigned16},  {183, T::Unsigned16},
    {210, T::OctetArray},  {225, T::Ipv4Address}, {226, T::Ipv4Address}, {227, T::Unsigned16},
    {228, T::Unsigned16},
};

constexpr std::uint16_t kTableSize = 256;

constexpr std::array<ElementType, kTableSize> MakeTable() {
    // The array is value-initialised, so every id not listed holds the first enumerator, Unknown;
    // a later duplicate id would overwrite an earlier one.
    std::array<ElementType, kTableSize> table{};
    for (const Entry& e : kEntries)
        table[e.id] = e.type;
    return table;
}

constexpr std::array<ElementType, kTableSize> kTable = MakeTable();

} // namespace

ElementType ElementTypeOf(std::uint16_t id) {
    // Ids of 256 and above are Unknown without a lookup, as are unlisted ids below it, so either
    // kind takes any length.
    return id < kTableSize ? kTable[id] : ElementType::Unknown;
}

int TypeSize(ElementType type) {
    switch (type) {
    case T::Unsigned8:
        return 1;
    case T::Unsigned16:
        return 2;
    case T::Unsigned32:
    case T::Ipv4Address:
    case T::DateTimeSeconds:
        return 4;
    case T::MacAddress:
        return 6;
    case T::Unsigned64:
    case T::DateTimeMilliseconds:
    case T::DateTimeMicroseconds:
    case T::DateTimeNanoseconds:
        return 8;
    case T::Ipv6Address:
        return 16;
    case T::Unknown:
    case T::OctetArray:
        // OctetArray and Unknown have no size, and CheckFieldLength reads this 0 as no limit.
        return 0;
    }
    // Reached only for a value outside the enum.
    return 0;
}

LengthFault CheckFieldLength(ElementType type, std::uint16_t length, bool variable) {
    const int size = TypeSize(type);
    if (size == 0)
        return LengthFault::None;
    if (variable)
        return LengthFault::VariableOnFixed;
    // A longer length is never allowed: Unsigned16 sent in 4 bytes is LongerThanType.
    if (length > size)
        return LengthFault::LongerThanType;
    const bool reducible = type == T::Unsigned8 || type == T::Unsigned16 ||
                           type == T::Unsigned32 || type == T::Unsigned64;
    // Zero is refused for every sized type, and a shorter length is allowed only for the unsigned
    // types: Unsigned32 in 2 bytes passes, while Ipv4Address in 2 bytes is ReducedSize.
    if (length == 0 || (length < size && !reducible))
        return LengthFault::ReducedSize;
    return LengthFault::None;
}
