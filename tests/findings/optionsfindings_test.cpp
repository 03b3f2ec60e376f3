// The checks on options: sampler IDs and interface indexes of flows against
// what the exporter announced, and the scope of options templates.
#include "findings/findingchecks.h"
#include "findings/findingstreams.h"
#include "findings/findingtext.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using namespace findingtest;

namespace {

// Takes the bytes of `text` and cuts or zero-pads them to 8 bytes, the length of field 82 in the
// interface table; "Gi0/0/1" gets one zero byte.
WireBytes Name(const std::string& text) {
    WireBytes out(text.begin(), text.end());
    out.resize(8);
    return out;
}

// One stream of options and flows, with the finding codes it should give.
struct OptionsCase {
    std::string name;
    int version = 9;
    // What the options records announce, in the first datagram.
    bool interfaceTable = true;
    bool samplerTable = true;
    // The flows' sampler ID and ingress interface, in every datagram.
    std::uint32_t sampler = 5;
    std::uint32_t interface = 7;
    // The short names of the expected findings; empty for a clean stream.
    std::set<std::string> codes;
    // The datagram (from 1) of the first finding; 0 when none is expected.
    std::uint64_t firstAt = 0;
};

// One datagram every 10 s for 2 minutes; the options in the first.
SentStream Stream(const OptionsCase& c) {
    // Thirteen datagrams, i from 0 to 12, exported at T0 + 10 i seconds; the v9 uptime also moves
    // 10 000 ms a datagram.
    SentStream out;
    const bool v9 = c.version == 9;
    std::uint32_t records = 0; // IPFIX sequence numbers count data records, options ones too
    for (int i = 0; i < 13; ++i) {
        const std::uint32_t seconds = static_cast<std::uint32_t>(kT0Seconds + 10 * i);
        ExportBuilder b = v9 ? ExportBuilder::V9(1'000'000 + 10'000 * i, seconds, 1)
                             : ExportBuilder::Ipfix(seconds, 1);
        // v9 numbers datagrams 0, 1, 2…; IPFIX gives the records sent before this one. With both
        // tables that is 0, then 4 (two flows and two options records), then 6, 8 and so on.
        b.Sequence(v9 ? static_cast<std::uint32_t>(i) : records);
        records += 2 + (i == 0 ? c.interfaceTable + c.samplerTable : 0);
        // Template 256 gives each flow a source and destination address, a 2-byte input interface
        // (type 10) and a sampler field: type 48, 1 byte, in v9, or selectorId (302), 4 bytes, in
        // IPFIX.
        b.Template(256, {{8, 4},
                         {12, 4},
                         {10, 2},
                         {v9 ? std::uint16_t{48} : std::uint16_t{302},
                          static_cast<std::uint16_t>(v9 ? 1 : 4)}});
        // The interface table names only interface 7, so flows on interface 8 are unnamed.
        if (i == 0 && c.interfaceTable) {
            // v9 scopes by Interface (type 2), IPFIX by ingressInterface.
            b.OptionsTemplate(300, {{v9 ? std::uint16_t{2} : std::uint16_t{10}, 4}}, {{82, 8}});
            b.Data(300, {Record({Be(7, 4), Name("Gi0/0/1")})});
        }
        // The sampler table announces sampler 5: in v9 as field 48 under a System scope of 0, in
        // IPFIX as the scope value of selectorId with 1 in field 305.
        if (i == 0 && c.samplerTable) {
            b.OptionsTemplate(301, {{v9 ? std::uint16_t{1} : std::uint16_t{302}, 4}},
                              {{v9 ? std::uint16_t{48} : std::uint16_t{305}, 1}});
            b.Data(301, {v9 ? Record({Be(0, 4), Be(5, 1)}) : Record({Be(5, 4), Be(1, 1)})});
        }
        // Each datagram carries two identical flows with the case's interface and sampler.
        const WireBytes flow = Record({Address("198.51.100.1"), Address("203.0.113.2"),
                                       Be(c.interface, 2), Be(c.sampler, v9 ? 1 : 4)});
        b.Data(256, {flow, flow});
        out.push_back({b.Build(), std::int64_t{seconds} * 1000 + 5});
    }
    return out;
}

// Feeds the stream to a fresh listener on port 2055 and returns every logged finding.
std::vector<Finding> FindingsOf(const SentStream& stream) {
    Listening listening;
    for (const Sent& sent : stream)
        listening.Feed(sent.bytes, 2055, sent.arrivalMs);
    return listening.log.Snapshot();
}

} // namespace

TEST(OptionsFindings, SamplersAndInterfacesAgainstWhatWasAnnounced) {
    const std::vector<OptionsCase> cases = {
        {"v9 announced", 9, true, true, 5, 7, {}, 0},
        {"IPFIX announced", 10, true, true, 5, 7, {}, 0},
        // Warned only after the first minute: datagram 8 is 70 s in.
        {"v9 sampler never announced", 9, true, true, 6, 7, {"sampler-unknown"}, 8},
        {"IPFIX selector never announced", 10, true, false, 5, 7, {"sampler-unknown"}, 8},
        {"sampler 0 is no sampler", 9, true, false, 0, 7, {}, 0},
        {"v9 interface unnamed", 9, true, true, 5, 8, {"interface-unnamed"}, 8},
        {"IPFIX interface unnamed", 10, true, true, 5, 8, {"interface-unnamed"}, 8},
        {"no interface table: nothing to judge", 9, false, true, 5, 8, {}, 0},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SentStream stream = Stream(c);
        const std::vector<Finding> findings = FindingsOf(stream);
        std::set<std::string> codes;
        for (const Finding& f : findings)
            codes.insert(std::string(InfoOf(f.code).code));
        EXPECT_EQ(codes, c.codes);
        for (const Finding& f : findings) {
            EXPECT_EQ(f.exampleDatagram, c.firstAt);
            // With firstAt 8 the count is 13 - 8 + 1 = 6, one for each datagram from 8 to 13 and
            // not one for each of their 12 flows.
            EXPECT_EQ(f.count, stream.size() - c.firstAt + 1);
            // The example points at the flow's value: the first record's field.
            const WireBytes& bytes = stream[f.exampleDatagram - 1].bytes;
            ASSERT_LT(f.exampleOffset + 1, bytes.size());
            const std::uint8_t expected = static_cast<std::uint8_t>(
                f.code == FindingCode::SamplerUnknown ? c.sampler : c.interface);
            // The index of the field's low byte: 3 for IPFIX's 4-byte selectorId, 0 for v9's
            // 1-byte sampler, 1 for the 2-byte interface. Every value used is below 256, so that
            // byte alone equals it.
            const std::size_t last = f.code == FindingCode::SamplerUnknown && c.version == 10 ? 3
                                     : f.code == FindingCode::SamplerUnknown                  ? 0
                                                                                              : 1;
            EXPECT_EQ(bytes[f.exampleOffset + last], expected);
        }
    }
    // A v9 flow naming sampler 6 against an announced 5 gives a single finding, a warning.
    const std::vector<Finding> sampler = FindingsOf(Stream({"", 9, true, true, 6, 7, {}, 0}));
    ASSERT_EQ(sampler.size(), 1u);
    EXPECT_EQ(sampler[0].severity, Severity::Warning);
    EXPECT_EQ(FindingSentence(sampler[0], 0),
              "a record of template 256 names sampler 6, which no options record announced");
    // An IPFIX flow on interface 8 against a table that names only 7 gives a single finding, a
    // note.
    const std::vector<Finding> unnamed = FindingsOf(Stream({"", 10, true, true, 5, 8, {}, 0}));
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_EQ(unnamed[0].severity, Severity::Note);
    EXPECT_EQ(FindingSentence(unnamed[0], 0),
              "interface 8 is used in flows of template 256, but the exporter's interface table "
              "does not name it");
}

TEST(OptionsFindings, AScopeMustNameWhatTheOptionsApplyTo) {
    struct ScopeCase {
        std::string name;
        int version;
        std::vector<Field> scopes;
        bool found;
        std::string sentence;
    };
    // v9 accepts scope types 1 to 5 and flags type 9. IPFIX accepts the interface, domain,
    // selector, exporter-address and enterprise scopes but flags octetDeltaCount. The
    // interfaceName case checks only where the finding points.
    const std::vector<ScopeCase> cases = {
        {"v9 Interface", 9, {{2, 4}}, false, ""},
        {"v9 System then Template", 9, {{1, 4}, {5, 2}}, false, ""},
        {"v9 type 9",
         9,
         {{1, 4}, {9, 4}},
         true,
         "options template 300 has scope type 9, which is none of System, Interface, Line Card, "
         "Cache and Template (1-5)"},
        {"IPFIX ingressInterface", 10, {{10, 4}}, false, ""},
        {"IPFIX observationDomainId", 10, {{149, 4}}, false, ""},
        {"IPFIX selectorId", 10, {{302, 4}}, false, ""},
        {"IPFIX exporterIPv4Address", 10, {{130, 4}}, false, ""},
        {"IPFIX enterprise element", 10, {{1, 4, 9}}, false, ""},
        {"IPFIX octetDeltaCount",
         10,
         {{1, 8}},
         true,
         "options template 300 is scoped by octetDeltaCount (1), which identifies nothing an "
         "option can apply to"},
        {"IPFIX interfaceName", 10, {{10, 4}, {82, 8}}, true, ""},
    };
    for (const ScopeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool v9 = c.version == 9;
        ExportBuilder b =
            v9 ? ExportBuilder::V9(1'000'000, kT0Seconds, 1) : ExportBuilder::Ipfix(kT0Seconds, 1);
        // Each case is one datagram with the options template alone: the given scopes, one 8-byte
        // field of type 41, and no data records.
        b.OptionsTemplate(300, c.scopes, {{41, 8}});
        const std::vector<Finding> findings = FindingsOf({{b.Build(), kT0Seconds * 1000 + 5}});
        const Finding* scope = nullptr;
        for (const Finding& f : findings)
            if (f.code == FindingCode::ScopeElement)
                scope = &f;
        ASSERT_EQ(scope != nullptr, c.found);
        if (scope == nullptr)
            continue;
        EXPECT_EQ(scope->severity, Severity::Warning);
        if (!c.sentence.empty()) {
            EXPECT_EQ(FindingSentence(*scope, 0), c.sentence);
        }
        // The example points at the offending field specifier.
        const std::size_t bad = c.scopes.size() - 1;
        // Message header (v9 20 bytes, IPFIX 16), set header 4, template header 6, then 4 bytes
        // per specifier up to the last scope; v9 type 9 gives 20 + 4 + 6 + 4 = 34.
        const std::size_t at = (v9 ? 20 : 16) + 4 + 6 + 4 * bad;
        EXPECT_EQ(scope->exampleOffset, at);
    }
}
