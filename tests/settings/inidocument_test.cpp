/*
 * Table tests for IniDocument. Lookups of key port in section local vary case, spacing, quoting,
 * comments, duplicates, line ends, a byte order mark and garbage. Edits set two keys in section
 * local and must change only the values, keeping the other text and the line-end style.
 */
#include "settings/inidocument.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

struct LookupCase {
    const char* what;
    std::string_view text;
    // nullopt means the key must not be found at all, unlike an empty value.
    std::optional<std::string> port; // value of "port" in section "local"
};

// gtest prints a failing parameter with this function, so failures show the case's name instead of
// raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.what;
}

class IniDocumentLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(IniDocumentLookup, FindsValue) {
    // The string is built from the whole view, so embedded NUL bytes stay part of the text.
    const IniDocument ini{std::string(GetParam().text)};
    EXPECT_EQ(ini.Value("local", "port"), GetParam().port);
}

// Only the first [local] section and the first port key in it count, and text before the first
// header belongs to no section. The binary case gives its length, 11, because the literal holds
// NUL bytes that would otherwise end it early.
INSTANTIATE_TEST_SUITE_P(
    Table, IniDocumentLookup,
    testing::Values(
        LookupCase{"plain", "[local]\nport=5000\n", "5000"},
        LookupCase{"names ignore case", "[LoCaL]\nPORT=5000\n", "5000"},
        LookupCase{"whitespace trimmed", " [ local ] \n\t port \t= \t5000 \t\n", "5000"},
        LookupCase{"semicolon stays in value", "[local]\nport=50;00 ; x\n", "50;00 ; x"},
        LookupCase{"enclosing quotes dropped", "[local]\nport=\"5000\"\n", "5000"},
        LookupCase{"single quote kept", "[local]\nport=\"5000\n", "\"5000"},
        LookupCase{"empty value", "[local]\nport=\n", ""},
        LookupCase{"first key wins", "[local]\nport=1\nport=2\n", "1"},
        LookupCase{"first section wins", "[local]\nbindip=1\n[local]\nport=2\n", std::nullopt},
        LookupCase{"key in another section", "[other]\nport=1\n[local]\n", std::nullopt},
        LookupCase{"key before any section", "port=1\n[local]\n", std::nullopt},
        LookupCase{"commented out", "[local]\n;port=1\n  ; port=2\n", std::nullopt},
        LookupCase{"no equals sign", "[local]\nport\n", std::nullopt},
        LookupCase{"CR line ends", "[local]\rbindip=1\rport=7\r", "7"},
        LookupCase{"CR LF line ends", "[local]\r\nport=7\r\n", "7"},
        LookupCase{"no final line end", "[local]\nport=7", "7"},
        LookupCase{"byte order mark", "\xEF\xBB\xBF[local]\nport=7\n", "7"},
        LookupCase{"unclosed section header", "[local\nport=7\n", "7"},
        LookupCase{"prefix of the section name", "[locale]\nport=7\n", std::nullopt},
        LookupCase{"binary", std::string_view("\0\xFF[\x01]\n=\r\r\n\0", 11), std::nullopt},
        LookupCase{"empty", "", std::nullopt}));

struct EditCase {
    const char* what;
    std::string_view before;
    std::string_view after; // after setting port=5000 and then bindip=2 in section "local"
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.what;
}

class IniDocumentEdit : public testing::TestWithParam<EditCase> {};

TEST_P(IniDocumentEdit, ChangesOnlyTheValues) {
    IniDocument ini{std::string(GetParam().before)};
    // Port is set before bindip, which fixes the order in which missing keys are added.
    ini.SetValue("local", "port", "5000");
    ini.SetValue("local", "bindip", "2");
    // Every byte besides the values must come back unchanged, and both values must read back
    // through Value as well.
    EXPECT_EQ(ini.Text(), GetParam().after);
    EXPECT_EQ(ini.Value("local", "port"), "5000");
    EXPECT_EQ(ini.Value("local", "bindip"), "2");
}

// A replaced value keeps the spaces around it, and enclosing quotes go with the old value. A new
// key goes after the section's last key, before blank and comment lines. A new section uses the
// document's line end, or LF when there is none, and a last line without a line end first gets
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, IniDocumentEdit,
    testing::Values(
        EditCase{"new file", "", "[local]\nport=5000\nbindip=2\n"},
        EditCase{"values replaced in place", "[Local]\n  Port =  1  \nBINDIP=\"0\"\n",
                 "[Local]\n  Port =  5000  \nBINDIP=2\n"},
        EditCase{"empty value filled", "[local]\nport=\nbindip= \n",
                 "[local]\nport=5000\nbindip= 2\n"},
        EditCase{"only the first duplicate", "[local]\nport=1\nport=3\n[local]\nbindip=9\n",
                 "[local]\nport=5000\nport=3\nbindip=2\n[local]\nbindip=9\n"},
        EditCase{"keys added after the last key", "[local]\nx=1\n\n; about b\n[b]\nk=v\n",
                 "[local]\nx=1\nport=5000\nbindip=2\n\n; about b\n[b]\nk=v\n"},
        EditCase{"section added at the end", "; c\r\n[a]\r\nk=v",
                 "; c\r\n[a]\r\nk=v\r\n[local]\r\nport=5000\r\nbindip=2\r\n"},
        EditCase{"CR line ends kept", "[local]\rport=1\r", "[local]\rport=5000\rbindip=2\r"},
        EditCase{"header without line end", "[local]", "[local]\nport=5000\nbindip=2\n"},
        EditCase{"byte order mark kept", "\xEF\xBB\xBF",
                 "\xEF\xBB\xBF[local]\nport=5000\nbindip=2\n"},
        EditCase{"key before any section untouched", "port=1\n",
                 "port=1\n[local]\nport=5000\nbindip=2\n"}));

} // namespace
