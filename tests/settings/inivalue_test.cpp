/*
 * Checks ParseIniInteger against a table: each ValueCase pairs an input text with the 32-bit value
 * it must yield, or kNone when the text must be refused. One parameterized test compares the two
 * for every row.
 */
#include "settings/inivalue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

struct ValueCase {
    std::string_view text;
    // An empty optional means the parser must refuse the text.
    std::optional<std::int32_t> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name a failing case
// by its quoted text.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ParseIniIntegerTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ParseIniIntegerTest, ReadsValue) {
    EXPECT_EQ(ParseIniInteger(GetParam().text), GetParam().expected);
}

constexpr std::optional<std::int32_t> kNone = std::nullopt;

// Hex texts are read as 32-bit patterns, so "0x80000000" gives INT_MIN and "0xFFFFFFFF" gives -1,
// and a leading minus then negates that: "-0xFFFFFFFF" is -(-1) = 1. Decimal texts must fit the
// signed range, so "2147483648" is refused. Leading spaces are allowed, but trailing ones are not.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseIniIntegerTest,
    testing::Values(
        // Decimal, with leading spaces and one sign.
        ValueCase{"2048", 2048}, ValueCase{"+2048", 2048}, ValueCase{"-5", -5}, ValueCase{"0", 0},
        ValueCase{"-0", 0}, ValueCase{"0002048", 2048}, ValueCase{"  12", 12},
        ValueCase{"  -12", -12},
        // Every hexadecimal prefix, leading zeros, and a sign before the prefix.
        ValueCase{"0x800", 2048}, ValueCase{"0X800", 2048}, ValueCase{"$800", 2048},
        ValueCase{"x800", 2048}, ValueCase{"X800", 2048}, ValueCase{"$000000800", 2048},
        ValueCase{"0x00000000000000000001", 1}, ValueCase{"$aBcD", 0xABCD}, ValueCase{"-$10", -16},
        ValueCase{"+0x10", 16},
        // The 32-bit edges.
        ValueCase{"2147483647", INT_MAX}, ValueCase{"-2147483648", INT_MIN},
        ValueCase{"2147483648", kNone}, ValueCase{"-2147483649", kNone},
        ValueCase{"4294967295", kNone}, ValueCase{"99999999999999999999", kNone},
        ValueCase{"0x7FFFFFFF", INT_MAX}, ValueCase{"0x80000000", INT_MIN},
        ValueCase{"0xFFFFFFFF", -1}, ValueCase{"-0xFFFFFFFF", 1}, ValueCase{"0x100000000", kNone},
        ValueCase{"$123456789", kNone},
        // Not a number.
        ValueCase{"", kNone}, ValueCase{"   ", kNone}, ValueCase{"abc", kNone},
        ValueCase{"2048abc", kNone}, ValueCase{"2048 ", kNone}, ValueCase{"0x", kNone},
        ValueCase{"$", kNone}, ValueCase{"-", kNone}, ValueCase{"+ 12", kNone},
        ValueCase{"--12", kNone}, ValueCase{"+-12", kNone}, ValueCase{"0x-10", kNone},
        ValueCase{"0x0x10", kNone}, ValueCase{"00x10", kNone}, ValueCase{"0xG", kNone},
        ValueCase{"12.5", kNone}, ValueCase{"1,024", kNone}));

} // namespace
