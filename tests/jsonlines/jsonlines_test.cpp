// JSON Lines from hand-made v5, v9 and IPFIX datagrams through the real
// decoder: every line parses, every field has its typed value, and the
// template events and findings have their lines.
#include "jsonlines/jsonlineswriter.h"
#include "jsonlines/rfc3339.h"
#include "netflow/messagedecoder.h"
#include "support/datagrambuilder.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

namespace {

// Links a decoder to a writer whose sink appends to `out` and counts each call in `pieces`. `out`
// and `pieces` are declared before `writer`, so they are built before the sink lambda that uses
// them through `this`.
struct Writing {
    netflow::MessageDecoder decoder;
    std::string out;
    int pieces = 0;
    JsonLinesWriter writer;
    explicit Writing(bool recordsOnly = false)
        : writer(
              [this](std::string_view bytes) {
                  out.append(bytes);
                  ++pieces;
                  return true;
              },
              recordsOnly) {}
    // Every datagram comes from the same exporter and port, so all of them belong to one stream.
    void Feed(const WireBytes& bytes, std::int64_t arrivalMs,
              std::optional<std::int64_t> arrivalNs = std::nullopt) {
        writer.Consume(decoder.Decode(bytes, {"192.0.2.1", 2055}, arrivalMs, arrivalNs));
    }
    // Splits `out` at each '\n' and parses each line as a JSON object. A last piece without '\n'
    // fails the test and is dropped.
    std::vector<rapidjson::Document> Lines() {
        std::vector<rapidjson::Document> lines;
        std::size_t at = 0;
        while (at < out.size()) {
            const std::size_t end = out.find('\n', at);
            EXPECT_NE(end, std::string::npos) << "every line ends in \\n";
            if (end == std::string::npos)
                break;
            rapidjson::Document& d = lines.emplace_back();
            d.Parse(out.data() + at, end - at);
            EXPECT_FALSE(d.HasParseError()) << out.substr(at, end - at);
            EXPECT_TRUE(d.IsObject());
            at = end + 1;
        }
        return lines;
    }
};

std::string Kind(const rapidjson::Document& d) {
    return d["kind"].GetString();
}

} // namespace

// The fraction is cut off, not rounded: .123456789 to 6 digits gives .123456, where rounding would
// give .123457. -1 ns floors into the previous second, with fraction .999999999.
TEST(Rfc3339, InstantsInUtcWithTheirFraction) {
    struct Case {
        std::int64_t ns;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {1'700'000'000'123'456'789, 9, "2023-11-14T22:13:20.123456789Z"},
        {1'700'000'000'123'456'789, 6, "2023-11-14T22:13:20.123456Z"},
        {1'700'000'000'123'456'789, 3, "2023-11-14T22:13:20.123Z"},
        {-1, 9, "1969-12-31T23:59:59.999999999Z"}, // before 1970: floored
        {951'782'400'000'000'000, 0, "2000-02-29T00:00:00Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rfc3339(c.ns, c.digits), c.text);
}

TEST(JsonLines, IpfixRecordsHaveEveryFieldWithItsTypedValue) {
    Writing run;
    ExportBuilder b = ExportBuilder::Ipfix(1'700'000'000, 7);
    // Each entry is element id and length, and a third value is the enterprise number. 0xFFFF
    // marks a variable-length field.
    b.Template(256, {{8, 4},       // ipv4Address
                     {27, 16},     // ipv6Address
                     {1, 4},       // unsigned64, reduced size
                     {152, 8},     // dateTimeMilliseconds
                     {156, 8},     // dateTimeNanoseconds (NTP)
                     {56, 6},      // macAddress
                     {82, 0xFFFF}, // string, variable length
                     {100, 2, 9},  // an enterprise element
                     {1, 2},       // octetDeltaCount again
                     {210, 3},     // paddingOctets: octetArray
                     {311, 8}});   // samplingProbability: float64
    // The 8-byte milliseconds value ends in 250, which the record shows as .250Z. 0x40000000 is
    // 2^30, a quarter of the NTP 2^32 fraction, which gives .250000000Z. The last value holds the
    // IEEE 754 bits the test expects to read as 1.5.
    const WireBytes record =
        Record({Address("192.0.2.7"), Address("2001:db8::1"), Be(1500, 4), Be(1'700'000'000'250, 8),
                // NTP: 1970 is 2,208,988,800 s after 1900; a quarter second.
                Be((std::uint64_t{2'208'988'800 + 1'700'000'000} << 32) | 0x40000000, 8),
                Be(0x0011223344FF, 6), Variable({'e', 't', 'h', '0', 0x01}), Be(0xABCD, 2),
                Be(9, 2), Be(0, 3), Be(0x3FF8000000000000, 8)});
    b.Data(256, {record});
    // The arrival string takes the nanosecond value when one is given, as the expected
    // ...005123456Z shows.
    run.Feed(b.Build(), 1'700'000'000'005, 1'700'000'000'005'123'456);
    ASSERT_TRUE(run.writer.Finish({}, 0));

    std::vector<rapidjson::Document> lines = run.Lines();
    // The template event comes before its record.
    ASSERT_EQ(lines.size(), 2u);
    const rapidjson::Document& event = lines[0];
    EXPECT_EQ(Kind(event), "template");
    EXPECT_STREQ(event["event"].GetString(), "defined");
    EXPECT_EQ(event["template"].GetUint(), 256u);
    EXPECT_EQ(event["fields"].Size(), 11u);
    EXPECT_STREQ(event["fields"][7]["name"].GetString(), "e9:id100");
    EXPECT_EQ(event["fields"][6]["length"].GetUint(), 65535u);

    const rapidjson::Document& r = lines[1];
    EXPECT_EQ(Kind(r), "record");
    EXPECT_STREQ(r["exporter"].GetString(), "192.0.2.1:2055");
    EXPECT_EQ(r["version"].GetUint(), 10u);
    EXPECT_EQ(r["domain"].GetUint(), 7u);
    EXPECT_EQ(r["datagram"].GetUint(), 1u);
    EXPECT_STREQ(r["arrival"].GetString(), "2023-11-14T22:13:20.005123456Z");
    EXPECT_EQ(r["template"].GetUint(), 256u);
    const rapidjson::Value& f = r["fields"];
    EXPECT_STREQ(f["sourceIPv4Address"].GetString(), "192.0.2.7");
    EXPECT_STREQ(f["sourceIPv6Address"].GetString(), "2001:db8::1");
    ASSERT_TRUE(f["octetDeltaCount"].IsUint64());
    EXPECT_EQ(f["octetDeltaCount"].GetUint64(), 1500u);
    // A repeated element keeps its name, with "#2" added for the second one.
    EXPECT_EQ(f["octetDeltaCount#2"].GetUint64(), 9u);
    EXPECT_STREQ(f["flowStartMilliseconds"].GetString(), "2023-11-14T22:13:20.250Z");
    EXPECT_STREQ(f["flowStartNanoseconds"].GetString(), "2023-11-14T22:13:20.250000000Z");
    EXPECT_STREQ(f["sourceMacAddress"].GetString(), "00:11:22:33:44:ff");
    // A byte that does not print is written as the text \x01 inside the string.
    EXPECT_STREQ(f["interfaceName"].GetString(), "eth0\\x01");
    EXPECT_STREQ(f["e9:id100"].GetString(), "abcd");
    EXPECT_STREQ(f["paddingOctets"].GetString(), "000000");
    ASSERT_TRUE(f["samplingProbability"].IsDouble());
    EXPECT_EQ(f["samplingProbability"].GetDouble(), 1.5);
}

// Options template 300 has one scope field and one 8-byte interfaceName. The lines come out in
// order: template event, options record, v5 record, then the finding given to Finish.
TEST(JsonLines, V9OptionsV5AndFindingsEachHaveTheirLines) {
    Writing run;
    ExportBuilder v9 = ExportBuilder::V9(1000, 1'700'000'000, 3);
    v9.OptionsTemplate(300, {{2, 4}}, {{82, 8}});
    // The name is padded with zero bytes, and each of them is written out as \x00.
    v9.Data(300, {Record({Be(7, 4), {'G', 'i', '0', 0, 0, 0, 0, 0}})});
    run.Feed(v9.Build(), 1'700'000'000'000);
    WireBytes v5 = V5Datagram(1000, {V5Flow{}});
    run.Feed(v5, 1'700'000'001'000);

    Finding finding;
    finding.stream = StreamKey{"192.0.2.1", 2055, 9, true, 3};
    finding.code = FindingCode::SamplerUnknown;
    finding.severity = Severity::Warning;
    finding.count = 4;
    finding.firstSeenMs = 1'700'000'000'000;
    finding.lastSeenMs = 1'700'000'060'000;
    finding.exampleDatagram = 2;
    finding.exampleOffset = 40;
    // The first two figures fill the finding's text: sampler 6, template 256.
    finding.figures = {6, 256, 0, 0};
    ASSERT_TRUE(run.writer.Finish({finding}, 0));

    std::vector<rapidjson::Document> lines = run.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(Kind(lines[0]), "template");
    EXPECT_TRUE(lines[0]["options"].GetBool());
    EXPECT_EQ(lines[0]["scopes"].GetUint(), 1u);
    EXPECT_EQ(Kind(lines[1]), "options");
    EXPECT_EQ(lines[1]["fields"]["scope Interface"].GetUint(), 7u);
    EXPECT_STREQ(lines[1]["fields"]["interfaceName"].GetString(), "Gi0\\x00\\x00\\x00\\x00\\x00");
    EXPECT_EQ(Kind(lines[2]), "record");
    EXPECT_EQ(lines[2]["version"].GetUint(), 5u);
    // The datagram number counts across versions within the writer's run: the v5 datagram is the
    // second one fed.
    EXPECT_EQ(lines[2]["datagram"].GetUint(), 2u);
    EXPECT_FALSE(lines[2].HasMember("template"));
    const rapidjson::Value& v5Fields = lines[2]["fields"];
    EXPECT_EQ(v5Fields.MemberCount(), 18u);
    EXPECT_TRUE(v5Fields["sourceIPv4Address"].IsString());
    EXPECT_TRUE(v5Fields["octetDeltaCount"].IsUint64());
    const rapidjson::Document& f = lines[3];
    EXPECT_EQ(Kind(f), "finding");
    EXPECT_STREQ(f["code"].GetString(), "sampler-unknown");
    EXPECT_STREQ(f["severity"].GetString(), "warning");
    EXPECT_EQ(f["count"].GetUint64(), 4u);
    EXPECT_STREQ(f["first"].GetString(), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(f["datagram"].GetUint64(), 2u);
    EXPECT_EQ(f["offset"].GetUint64(), 40u);
    EXPECT_STREQ(f["finding"].GetString(),
                 "a record of template 256 names sampler 6, which no options record announced");

    // Records only: neither the template event nor the finding.
    Writing records(true);
    records.Feed(v9.Build(), 1'700'000'000'000);
    ASSERT_TRUE(records.writer.Finish({finding}, 0));
    lines = records.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Kind(lines[0]), "options");
}

TEST(JsonLines, StreamsInPiecesAndAFailedWriteIsReported) {
    Writing run;
    ExportBuilder t = ExportBuilder::Ipfix(1'700'000'000, 1);
    t.Template(256, {{8, 4}, {12, 4}, {1, 8}});
    run.Feed(t.Build(), 1000);
    std::vector<WireBytes> records(30,
                                   Record({Address("192.0.2.1"), Address("192.0.2.2"), Be(1, 8)}));
    // 1000 datagrams of 30 records each, plus one template event, give the 30,001 lines expected
    // below.
    for (int i = 0; i < 1000; ++i) {
        ExportBuilder d = ExportBuilder::Ipfix(1'700'000'000, 1);
        d.Data(256, records);
        run.Feed(d.Build(), 1000 + i);
    }
    ASSERT_TRUE(run.writer.Finish({}, 0));
    EXPECT_GT(run.pieces, 1); // handed on a mebibyte at a time, not kept whole
    EXPECT_EQ(run.Lines().size(), 30'001u);
    EXPECT_EQ(run.writer.Lines(), 30'001u);

    int calls = 0;
    // A sink that always fails. The writer calls it once and then stops calling, and Finish and
    // Failed report the failure.
    JsonLinesWriter failing(
        [&calls](std::string_view) {
            ++calls;
            return false;
        },
        false);
    netflow::MessageDecoder decoder;
    failing.Consume(decoder.Decode(t.Build(), {"192.0.2.1", 2055}, 1000));
    EXPECT_FALSE(failing.Finish({}, 0));
    EXPECT_TRUE(failing.Failed());
    EXPECT_EQ(calls, 1);
}
