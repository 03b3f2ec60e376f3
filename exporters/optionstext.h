// The texts of the Options tab: a table's title and a row's cells, for the
// window and its copy alike.
#pragma once

#include "exporters/optionstables.h"
#include "report/datetimetext.h"

#include <array>
#include <string>

enum class OptionsColumn { Key, Name, Details, LastAnnounced, Announcements };
inline constexpr int kOptionsColumns = 5;

const char* OptionsColumnTitle(OptionsColumn column);

// "Interfaces (3)", "Samplers (1)", "Options template 404 (2)".
std::string OptionsTableTitle(const OptionsTable& table);

// A row's cells. Key: the number (applications: the applicationId as hex;
// generic tables: "name=value" of each scope field); Details: the
// description, the sampling ("random, 1 in 100"), or a generic row's other
// fields as "name=value; ...", numbers with their announced names.
std::array<std::string, kOptionsColumns> OptionsRowCells(const OptionsTable& table,
                                                         const OptionsRow& row,
                                                         const AnnouncedNames& names,
                                                         DateTimeText& timeText);
