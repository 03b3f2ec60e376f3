// One field value of a record as a typed JSON value, by the element's
// abstract data type: integers as numbers, floats as numbers (NaN and the
// infinities as the strings "NaN", "Infinity", "-Infinity"), booleans as
// true and false, dateTime* elements as RFC 3339 strings in UTC (seconds
// without a fraction, milliseconds with 3 digits, micro- and nanoseconds
// with 6 and 9), addresses and MACs as text as the log writes them, strings
// as text (invalid UTF-8 and control bytes as "\xNN", as the window shows
// them), and octet arrays, lists, unknown elements and any value whose
// length does not fit its type as lower-case hex. A field's name and its
// value's type never change between versions.
#pragma once

#include "netflow/elementregistry.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Appends the value's JSON text to `out`: millions of records a second go
// through here, so the text is made in place.
void AppendFieldValue(std::string& out, netflow::DataType type,
                      std::span<const std::uint8_t> bytes);

// Appends `text` (valid UTF-8) as a JSON string, quotes included.
void AppendJsonString(std::string& out, std::string_view text);
