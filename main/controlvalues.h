// What the window's controls stand for: the address to bind for the address
// list's selection and the port for the port box's value, for listening and
// for the settings file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Every local address, IPv4 and IPv6 alike (kEveryLocalAddress), for entry 0
// ("Any") or no selection, else the entry's text.
std::string BindAddressFor(int selectionIndex, std::string_view selectedEntryText);

// The address list's selection as the settings file keeps it: "Any" and IPv4
// entries by their index (what it always meant), an IPv6 entry by its text
// with the index -1, which a program that lists no IPv6 reads as no choice.
struct StoredSelection {
    std::int32_t bindip = 0;
    std::string bindIPv6;
};
StoredSelection SelectionForSettings(int selectionIndex, std::string_view selectedEntryText);

// The selection those settings give in the list `entries` ("Any" first): the
// IPv6 entry of that text, else the index when it names "Any" or an IPv4
// entry; -1 (none) when the entry is not listed.
int SelectionFromSettings(std::int32_t bindip, std::string_view bindIPv6,
                          const std::vector<std::string>& entries);

// The port box's value truncated toward zero, for listening; values beyond
// the 64-bit range saturate and NaN gives -1, so that the collector's range
// check refuses them with the value the user sees.
std::int64_t PortFromBoxValue(double portBoxValue);

// The port box's value truncated toward zero and kept within the 32 bits the
// settings file holds; NaN gives 0.
std::int32_t PortForSettings(double portBoxValue);
