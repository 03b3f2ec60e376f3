// The text of one field value of a data record, by the element's abstract
// data type: the one place that decides how the Templates window's records
// read, on screen, in a copy and in the CSV file.
#pragma once

#include "netflow/elementregistry.h"
#include "netflow/flowtemplate.h"
#include "report/announcednames.h"
#include "report/datetimetext.h"

#include <cstdint>
#include <span>
#include <string>

// Addresses as the log writes them, integers in decimal (reduced-size ones
// too), dateTime* elements in the log's date-time form, booleans "true" and
// "false", MAC addresses "00:11:22:33:44:55", strings as text with invalid
// UTF-8 and control bytes escaped as "\xNN" (and "\" as "\\"), floats in
// their shortest exact decimal form. Octet arrays, lists, and a value whose
// length does not fit its type read as hex.
std::string FieldValueText(netflow::DataType type, std::span<const std::uint8_t> bytes,
                           DateTimeText& timeText);

// The same, followed by the name the exporter announced for the number
// (an interface's, a sampler's, ...) when `names` has one: "7 (Gi0/0/1)".
std::string FieldValueText(const netflow::TemplateField& field, netflow::DataType type,
                           std::span<const std::uint8_t> bytes, DateTimeText& timeText,
                           const AnnouncedNames* names);

// Lower-case hex, two digits a byte, no separators: "0a1b2c".
std::string HexText(std::span<const std::uint8_t> bytes);

// The raw bytes for a tooltip: "0a 1b 2c" ("(no bytes)" when empty).
std::string RawBytesText(std::span<const std::uint8_t> bytes);
