// The comparison of our decode with tshark's finds what differs, and says
// where: a small v5 datagram as tshark's PDML, --dump and --json write it,
// each case changing one thing on one side.
#include "tsharkagreement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tsharkagreement;

// One v5 datagram as tshark's PDML writes it. Frame number 7 comes from the geninfo layer. The
// cflow layer starts at pos 42, so a field's offset in the datagram is its pos minus 42: octets at
// pos 86 is offset 44, the same bytes as "44 4 dOctets" in kDump. samplingmode and samplerate
// share offset 22. Their unmasked 0x4003 gives mode 1 (top two bits) and rate 3 (low bits), the
// same two bytes as sampling_interval 16387.
const std::string kPdml = R"(<?xml version="1.0" encoding="utf-8"?>
<pdml version="0" creator="wireshark/4.0.17">
<packet>
  <proto name="geninfo" pos="0" showname="General information" size="114">
    <field name="num" pos="0" show="7" showname="Number" value="7" size="114"/>
  </proto>
  <proto name="cflow" showname="Cisco NetFlow/IPFIX" size="72" pos="42">
    <field name="cflow.version" showname="Version: 5" size="2" pos="42" show="5" value="0005"/>
    <field name="cflow.count" showname="Count: 1" size="2" pos="44" show="1" value="0001"/>
    <field name="cflow.sysuptime" showname="SysUptime: 113.543000000 seconds" size="4" pos="46" show="113.543000000" value="0001bb87"/>
    <field name="cflow.timestamp" size="8" pos="50" show="Nov 14, 2023 22:15:13.707100000 UTC" value="6553f1712a257d60">
      <field name="cflow.unix_secs" size="4" pos="50" show="1700000113" value="6553f171"/>
    </field>
    <field name="cflow.engine_id" size="1" pos="63" show="2" value="02"/>
    <field name="cflow.samplingmode" size="2" pos="64" show="1" value="1" unmaskedvalue="4003"/>
    <field name="cflow.samplerate" size="2" pos="64" show="3" value="3" unmaskedvalue="4003"/>
    <field name="" show="pdu 1/1" size="48" pos="66" value="7f000216">
      <field name="cflow.srcaddr" showname="SrcAddr: 127.0.2.22" size="4" pos="66" show="127.0.2.22" value="7f000216"/>
      <field name="cflow.octets" showname="Octets: 614" size="4" pos="86" show="614" value="00000266"/>
      <field name="cflow.timedelta" size="8" pos="90" show="0.657000000" value="0000000000000291">
        <field name="cflow.timestart" size="4" pos="90" show="0.000000000" value="00000000"/>
      </field>
      <field name="cflow.padding" size="1" pos="102" show="00" value="00"/>
      <field name="cflow.tcpflags" showname="TCP Flags: 0x1b" size="1" pos="103" show="0x1b" value="1b">
        <field name="cflow.tcpflags.ack" size="1" pos="103" show="1" value="1" unmaskedvalue="1b"/>
      </field>
    </field>
  </proto>
</packet>
</pdml>
)";

// --dump's text of the same datagram, one node per line as offset, length and name = value, with
// two spaces of indent per level. sys_uptime 113543 is tshark's 113.543 seconds in milliseconds,
// and tcp_flags 27 is tshark's 0x1b.
const std::string kDump = R"(# datagram 7
# 2023-11-14 22:15:13, 127.0.0.1:40000, 72 bytes, NetFlow v5
0 24 NetFlow v5 header
  0 2 version = 5
  2 2 count = 1
  4 4 sys_uptime = 113543
  8 4 unix_secs = 1700000113
  21 1 engine_id = 2
  22 2 sampling_interval = 16387
24 48 record 1
  24 4 srcaddr = 127.0.2.22
  44 4 dOctets = 614
  48 4 first = 0
  60 1 pad1 = 0
  61 1 tcp_flags = 27

)";

// The one --json record of datagram 7. Its domain 2 is tshark's engine_id, and its four fields
// meet tshark's srcaddr, octets, timestart and tcpflags by element name.
const std::string kJson =
    R"({"kind":"record","exporter":"127.0.0.1:40000","version":5,"domain":2,"datagram":7,)"
    R"("fields":{"sourceIPv4Address":"127.0.2.22","octetDeltaCount":614,)"
    R"("flowStartSysUpTime":0,"tcpControlBits":27}})"
    "\n";

// Replaces the first occurrence of `from`. An empty `from` leaves the text as it is, so a case can
// change one side only. A `from` that is not found fails the test instead of leaving an unchanged
// fixture that would then agree.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    if (!from.empty()) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

// Parses both sides and expects each parse to succeed before comparing, so a disagreement always
// comes from the comparison and never from unreadable input.
Agreement DumpAgreement(const std::string& pdml, const std::string& dump) {
    std::string error;
    const auto theirs = ParsePdml(QByteArray::fromStdString(pdml), error);
    EXPECT_EQ(error, "");
    const auto trees = ParseDumpText(dump, error);
    EXPECT_EQ(error, "");
    return CompareDecodeTrees(theirs, trees);
}

Agreement JsonAgreement(const std::string& pdml, const std::string& json) {
    std::string error;
    const auto theirs = ParsePdml(QByteArray::fromStdString(pdml), error);
    EXPECT_EQ(error, "");
    return CompareJsonRecords(theirs, json);
}

// The three unchanged fixtures must agree exactly. This also fixes how many datagrams, records and
// fields each comparison counts.
TEST(TsharkAgreement, TheSameDecodeAgreesFieldByField) {
    const Agreement dump = DumpAgreement(kPdml, kDump);
    EXPECT_EQ(dump.disagreements, std::vector<std::string>{});
    EXPECT_EQ(dump.datagrams, 1u);
    EXPECT_EQ(dump.records, 1u);
    // version, count, uptime, seconds, engine, the two sampling bit fields,
    // address, octets, start, flags.
    EXPECT_EQ(dump.fields, 11u);
    EXPECT_EQ(dump.leftOut.size(), 3u) << AgreementText(dump); // timestamp, timedelta, flag bits

    const Agreement json = JsonAgreement(kPdml, kJson);
    EXPECT_EQ(json.disagreements, std::vector<std::string>{});
    EXPECT_EQ(json.records, 1u);
    // version and domain, then address, octets, start, flags.
    EXPECT_EQ(json.fields, 6u);
}

// Each case edits one string in one or more of the three fixtures. Each side's expected text only
// has to appear somewhere among the disagreements, so the cases stay short.
TEST(TsharkAgreement, EveryDifferenceIsADisagreementNamingDatagramFieldAndValues) {
    struct Case {
        const char* what;
        std::string pdmlFrom, pdmlTo, dumpFrom, dumpTo, jsonFrom, jsonTo;
        // Part of a disagreement's message; nullptr: that side agrees.
        const char* dumpSays;
        const char* jsonSays;
    };
    // "a field at other bytes" moves srcaddr to offset 25, so no node covers tshark's bytes at 24.
    // "a record fewer" renames the record group, leaving the tree 0 records. A name the table
    // lacks is reported by both comparisons, because both read the one table.
    const Case cases[] = {
        {"another octet count", "", "", "dOctets = 614", "dOctets = 615", R"(:614,)", R"(:615,)",
         "datagram 7: tshark's cflow.octets at offset 44 (4 bytes) = \"614\", the decode tree's "
         "\"dOctets\" = \"615\"",
         "datagram 7: record 1 (pdu 1/1): tshark's cflow.octets at offset 44 (4 bytes) = \"614\", "
         "--json's \"octetDeltaCount\" = 615"},
        {"an address", "", "", "= 127.0.2.22", "= 127.0.2.23", "\"127.0.2.22\"", "\"127.0.2.23\"",
         "\"srcaddr\" = \"127.0.2.23\"", "--json's \"sourceIPv4Address\" = \"127.0.2.23\""},
        {"a number as text in JSON", "", "", "", "", R"(:614,)", R"(:"614",)", nullptr,
         "--json's \"octetDeltaCount\" = \"614\" (not a JSON number)"},
        {"an uptime in seconds", "show=\"113.543000000\"", "show=\"113.544000000\"", "", "", "", "",
         "tshark's cflow.sysuptime at offset 4 (4 bytes) = \"113.544000000\"", nullptr},
        {"the sample rate's bits", "", "", "= 16387", "= 16388", "", "",
         "tshark's cflow.samplerate at offset 22 (2 bytes) = \"3\"", nullptr},
        {"a field at other bytes", "", "", "24 4 srcaddr", "25 4 srcaddr", "", "",
         "has no node \"srcaddr\" (element 8) over the same bytes", nullptr},
        {"a field tshark shows that the table lacks", "cflow.tcpflags.ack", "cflow.surprise", "",
         "", "", "", "cflow.surprise at offset 61 (1 bytes) = \"1\": the table neither maps",
         "cflow.surprise at offset 61 (1 bytes) = \"1\": the table neither maps"},
        {"a record fewer", "", "", "24 48 record 1", "24 48 recorded", "", "",
         "datagram 7: tshark shows 1 records, the decode tree 0", nullptr},
        {"a field --json lacks", "", "", "", "", R"("octetDeltaCount":614,)", "", nullptr,
         "--json's record has no \"octetDeltaCount\" (element 1)"},
        {"another domain", "", "", "", "", R"("domain":2)", R"("domain":3)", nullptr,
         "tshark's domain = 2, --json's = 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string pdml = Replaced(kPdml, c.pdmlFrom, c.pdmlTo);
        // Both comparisons run for every case against the same edited PDML. A PDML edit is
        // therefore checked on each side, and a side's expectation shows whether that side reads
        // the changed field.
        for (const auto& [agreement, says] :
             {std::pair{DumpAgreement(pdml, Replaced(kDump, c.dumpFrom, c.dumpTo)), c.dumpSays},
              std::pair{JsonAgreement(pdml, Replaced(kJson, c.jsonFrom, c.jsonTo)), c.jsonSays}}) {
            // With nullptr expected, the side must report nothing at all. This proves an edit seen
            // by one comparison does not show up in the other.
            if (!says) {
                EXPECT_EQ(agreement.disagreements, std::vector<std::string>{});
                continue;
            }
            // Joining the messages lets `says` match any one of them, and the failure output shows
            // them all.
            std::string all;
            for (const std::string& d : agreement.disagreements)
                all += d + '\n';
            EXPECT_NE(all.find(says), std::string::npos) << all;
        }
    }
}

} // namespace
