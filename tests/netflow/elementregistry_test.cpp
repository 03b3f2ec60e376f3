/*
 * Checks the element registry, which maps an element ID and enterprise number to a name, data
 * type, semantics and units. It also checks the length rules tied to each data type and the names
 * of v9 scope types. Lookups with enterprise 0 must give the registry's entries. An unknown ID, or
 * any nonzero enterprise, must report known as false, fall back to OctetArray and get a name built
 * from both numbers. The tests are table-driven, and SCOPED_TRACE names the row that failed.
 */
#include "netflow/elementregistry.h"
#include "netflow/flowtemplate.h"

#include <gtest/gtest.h>

using netflow::DataType;
using netflow::DescribeElement;
using netflow::ElementName;
using netflow::Semantics;

// Each row is looked up with enterprise 0, and ElementName must return the same name as
// DescribeElement, so the two lookups cannot drift apart; an empty units string stands for an
// element without units.
TEST(ElementRegistry, GivesTheIanaNameTypeSemanticsAndUnits) {
    struct Row {
        std::uint16_t id;
        std::string_view name;
        DataType type;
        Semantics semantics;
        std::string_view units;
    };
    const Row rows[] = {
        {1, "octetDeltaCount", DataType::Unsigned64, Semantics::DeltaCounter, "octets"},
        {4, "protocolIdentifier", DataType::Unsigned8, Semantics::Identifier, ""},
        {6, "tcpControlBits", DataType::Unsigned16, Semantics::Flags, ""},
        {8, "sourceIPv4Address", DataType::Ipv4Address, Semantics::Default, ""},
        {27, "sourceIPv6Address", DataType::Ipv6Address, Semantics::Default, ""},
        {56, "sourceMacAddress", DataType::MacAddress, Semantics::Default, ""},
        {82, "interfaceName", DataType::String, Semantics::Default, ""},
        {150, "flowStartSeconds", DataType::DateTimeSeconds, Semantics::Default, "seconds"},
        {152, "flowStartMilliseconds", DataType::DateTimeMilliseconds, Semantics::Default,
         "milliseconds"},
        {156, "flowStartNanoseconds", DataType::DateTimeNanoseconds, Semantics::Default,
         "nanoseconds"},
        {276, "dataRecordsReliability", DataType::Boolean, Semantics::Default, ""},
        {291, "basicList", DataType::BasicList, Semantics::List, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        const netflow::ElementInfo info = DescribeElement(row.id, 0);
        EXPECT_TRUE(info.known);
        EXPECT_EQ(info.name, row.name);
        EXPECT_EQ(info.type, row.type);
        EXPECT_EQ(info.semantics, row.semantics);
        EXPECT_EQ(info.units, row.units);
        EXPECT_EQ(ElementName(row.id, 0), row.name);
    }
}

// The fallback name is "e", the enterprise in decimal, ":id", then the element ID in decimal, so
// enterprise 9 with ID 1 gives "e9:id1"; the extremes 32767 and 4294967295 must be printed in
// full, with no truncation or sign.
TEST(ElementRegistry, UnknownAndEnterpriseElementsKeepTheirNumbers) {
    EXPECT_FALSE(DescribeElement(999, 0).known);
    EXPECT_EQ(DescribeElement(999, 0).type, DataType::OctetArray);
    EXPECT_EQ(ElementName(999, 0), "e0:id999");
    EXPECT_EQ(ElementName(0, 0), "e0:id0");
    // An enterprise element is never taken for the IANA one of the same number.
    EXPECT_FALSE(DescribeElement(1, 9).known);
    EXPECT_EQ(ElementName(1, 9), "e9:id1");
    EXPECT_EQ(ElementName(32767, 4294967295u), "e4294967295:id32767");
}

// Each row pairs a type and a wire length with whether it is accepted: Unsigned64 takes 8, 4 or 1
// but not 9 or 0, DateTimeMilliseconds rejects 4 while DateTimeSeconds accepts it, String takes 0
// and kVariableLength, and OctetArray takes an odd length such as 3.
TEST(ElementRegistry, LengthsFitTheTypeWithReducedSizeOnlyWhereAllowed) {
    struct Row {
        DataType type;
        std::uint16_t length;
        bool fits;
    };
    const Row rows[] = {
        {DataType::Unsigned64, 8, true},
        {DataType::Unsigned64, 4, true},
        {DataType::Unsigned64, 1, true},
        {DataType::Unsigned64, 9, false},
        {DataType::Unsigned64, 0, false},
        {DataType::Signed32, 2, true},
        {DataType::Float64, 4, true},
        {DataType::Float64, 6, false},
        {DataType::Float32, 2, false},
        {DataType::Ipv4Address, 4, true},
        {DataType::Ipv4Address, 3, false},
        {DataType::Ipv6Address, 16, true},
        {DataType::Ipv6Address, 8, false},
        {DataType::MacAddress, 6, true},
        {DataType::Boolean, 2, false},
        {DataType::DateTimeMilliseconds, 4, false},
        {DataType::DateTimeSeconds, 4, true},
        {DataType::String, 0, true},
        {DataType::String, netflow::kVariableLength, true},
        {DataType::OctetArray, 3, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(netflow::DataTypeName(row.type)) + "/" +
                     std::to_string(row.length));
        EXPECT_EQ(netflow::LengthFits(row.type, row.length), row.fits);
    }
    // Signed8 may be sent shorter than nominal and DateTimeSeconds may not; BasicList has no fixed
    // size and reports a nominal length of 0.
    EXPECT_TRUE(netflow::AllowsReducedSize(DataType::Signed8));
    EXPECT_FALSE(netflow::AllowsReducedSize(DataType::DateTimeSeconds));
    EXPECT_EQ(netflow::NominalLength(DataType::Ipv6Address), 16);
    EXPECT_EQ(netflow::NominalLength(DataType::BasicList), 0);
}

// Scope types 2 and 5 are named, while 9 is not known.
TEST(ElementRegistry, NamesV9ScopeTypes) {
    EXPECT_EQ(netflow::DescribeV9Scope(2).name, "scope Interface");
    EXPECT_EQ(netflow::DescribeV9Scope(5).name, "scope Template");
    EXPECT_FALSE(netflow::DescribeV9Scope(9).known);
}
