// What the window's controls stand for: the address to bind for the address
// list's selection and the port for the port box's value, for listening and
// for the settings file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Every local address ("0.0.0.0") for entry 0 ("Any") or no selection, else
// the entry's text.
std::string BindAddressFor(int selectionIndex, std::string_view selectedEntryText);

// The port box's value truncated toward zero, for listening; values beyond
// the 64-bit range saturate and NaN gives -1, so that the collector's range
// check refuses them with the value the user sees.
std::int64_t PortFromBoxValue(double portBoxValue);

// The port box's value truncated toward zero and kept within the 32 bits the
// settings file holds; NaN gives 0.
std::int32_t PortForSettings(double portBoxValue);
