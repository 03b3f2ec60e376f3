/*
 * Judges an IANA field length by the registry's type. Unknown elements and types with nominal
 * length 0 accept any length, and the registry's LengthFits decides shorter lengths.
 */
#include "findings/fieldlength.h"

#include "netflow/elementregistry.h"

LengthFault CheckFieldLength(std::uint16_t id, std::uint16_t length, bool variable) {
    const netflow::ElementInfo info = netflow::DescribeElement(id, 0);
    if (!info.known)
        return LengthFault::None;
    const std::uint16_t nominal = netflow::NominalLength(info.type);
    if (nominal == 0)
        return LengthFault::None;
    if (variable)
        return LengthFault::VariableOnFixed;
    if (length > nominal)
        return LengthFault::LongerThanType;
    if (!netflow::LengthFits(info.type, length))
        return LengthFault::ReducedSize;
    return LengthFault::None;
}

// Returns 0 both for elements the registry lacks and for types without a nominal length.
int NominalLengthOf(std::uint16_t id) {
    const netflow::ElementInfo info = netflow::DescribeElement(id, 0);
    return info.known ? netflow::NominalLength(info.type) : 0;
}
