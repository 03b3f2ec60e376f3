// The decode tree: each fault of the checks' table of hand-made streams is a
// node at the finding's own offset in the finding's example datagram, and a
// clean datagram's tree names its header, templates and values as the rest of
// the program does.
#include "decode/datagramexplainer.h"
#include "decode/decodetree.h"
#include "decode/keptdatagram.h"
#include "findings/findingcases.h"
#include "findings/findingcode.h"
#include "netflow/messagedecoder.h"
#include "support/datagrambuilder.h"
#include "support/utcdatetimetext.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

using namespace findingtest;

namespace {

CapturedDatagram Captured(const Sent& sent, std::uint64_t number) {
    CapturedDatagram d;
    d.arrivalNs = sent.arrivalMs * 1'000'000;
    d.ends.source = {192, 0, 2, 9};
    d.ends.sourcePort = 2055;
    d.payload = sent.bytes;
    d.number = number;
    return d;
}

// Every datagram of `stream` explained, as the listener met them.
std::vector<ExplainedDatagram> ExplainAll(const SentStream& stream) {
    DatagramExplainer explainer(UtcDateTimeText());
    std::vector<ExplainedDatagram> out;
    for (std::size_t i = 0; i < stream.size(); ++i)
        out.push_back(explainer.Explain(Captured(stream[i], i + 1)));
    for (ExplainedDatagram& e : out)
        SetParents(e.tree); // moved into the vector
    return out;
}

const DecodeNode* FaultNode(const std::vector<DecodeNode>& nodes, std::string_view code,
                            std::size_t offset) {
    for (const DecodeNode& node : nodes) {
        if (node.fault == code && node.offset == offset)
            return &node;
        if (const DecodeNode* found = FaultNode(node.children, code, offset))
            return found;
    }
    return nullptr;
}

TEST(DecodeTree, EveryFindingIsAFaultNodeAtItsOffset) {
    std::size_t checked = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Listening listening;
        for (const Sent& sent : c.faulty)
            listening.Feed(sent.bytes, 2055, sent.arrivalMs);
        const std::vector<ExplainedDatagram> explained = ExplainAll(c.faulty);
        for (const Finding& f : listening.log.Snapshot()) {
            const std::string_view code = InfoOf(f.code).code;
            SCOPED_TRACE(std::string(code));
            ASSERT_GE(f.exampleDatagram, 1u);
            const ExplainedDatagram& e = explained[f.exampleDatagram - 1];
            EXPECT_EQ(e.summary.number, f.exampleDatagram);
            const DecodeNode* node = FaultNode(e.tree, code, f.exampleOffset);
            ASSERT_NE(node, nullptr) << DecodeTreeText(e.tree);
            // Its bytes start at the finding's byte, within the datagram and
            // within the node it hangs under.
            EXPECT_GE(node->length, 1u);
            EXPECT_LE(node->offset + node->length, e.bytes.size());
            if (node->parent) {
                EXPECT_GE(node->offset, node->parent->offset);
                EXPECT_LE(node->offset + node->length, node->parent->offset + node->parent->length);
            }
            ++checked;
        }
        // The clean stream's trees hold no fault.
        for (const ExplainedDatagram& e : ExplainAll(c.clean))
            EXPECT_EQ(DecodeTreeText(e.tree).find(" fault = "), std::string::npos);
    }
    EXPECT_GT(checked, 20u);
}

TEST(DecodeTree, NamesHeaderTemplatesAndValues) {
    Templated v9;
    v9.version = 9;
    v9.datagrams = 1;
    v9.recordsPer = 2;
    v9.padding = 2;
    const std::vector<ExplainedDatagram> e = ExplainAll(TemplatedStream(v9));
    const std::string text = DecodeTreeText(e[0].tree);
    const std::string expectedLines[] = {
        "0 20 NetFlow v9 header\n",
        "  0 2 version = 9\n",
        "  2 2 count = 3\n",
        "  16 4 source_id = 7\n",
        "20 28 template set = ID 0, length 28\n",
        "  24 24 template 256 = 5 fields\n",
        "    24 2 template ID = 256\n",
        "    26 2 field count = 5\n",
        "    28 4 sourceIPv4Address = element 8, length 4, ipv4Address\n",
        "48 46 data set = ID 256, length 46\n",
        "  52 20 record 1 = template 256\n",
        "    52 4 sourceIPv4Address = 192.0.2.1\n",
        "    68 4 octetDeltaCount = 100\n",
        "  92 2 padding = 2 bytes\n",
    };
    for (const std::string& line : expectedLines)
        EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    EXPECT_EQ(e[0].summary.version, 9);
    EXPECT_EQ(e[0].summary.exporter, "192.0.2.9:2055");
    EXPECT_EQ(SummaryText(e[0].summary, *std::make_unique<DateTimeText>(UtcDateTimeText())),
              "datagram 1\narrived 2023-11-14 22:13:20\nfrom 192.0.2.9:2055\nlength 94 bytes\n"
              "version NetFlow v9");

    // The deepest node holding a byte: a record's field.
    const DecodeNode* at = NodeAt(e[0].tree, 70);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->name, "octetDeltaCount");
    EXPECT_EQ(at->parent->name, "record 1");

    // The node of exactly some bytes (a record the Templates window leads
    // to): the outermost, so a record over a field that starts with it.
    const struct {
        std::size_t offset, length;
        const char* name; // none: no node covers exactly those bytes
    } spans[] = {{52, 20, "record 1"},       {52, 4, "sourceIPv4Address"},
                 {68, 4, "octetDeltaCount"}, {48, 46, "data set"},
                 {92, 2, "padding"},         {53, 4, nullptr},
                 {52, 21, nullptr},          {94, 1, nullptr}};
    for (const auto& span : spans) {
        const DecodeNode* node = NodeSpanning(e[0].tree, span.offset, span.length);
        EXPECT_EQ(node ? node->name : "(none)", span.name ? span.name : "(none)")
            << span.offset << "+" << span.length;
    }

    const std::string v5 = DecodeTreeText(ExplainAll(V5Stream(1))[0].tree);
    EXPECT_NE(v5.find("0 24 NetFlow v5 header\n  0 2 version = 5\n  2 2 count = 30\n"),
              std::string::npos)
        << v5;
    EXPECT_NE(v5.find("24 48 record 1\n  24 4 srcaddr = 0.0.0.0\n"), std::string::npos) << v5;
}

TEST(DecodeTree, AKeptDatagramIsFoundByNumberWithTheTemplatesKeptBeforeIt) {
    QTemporaryDir folder;
    CaptureKeeper keeper(folder.path());
    Templated ipfix;
    ipfix.datagrams = 12; // templates in the first and the eleventh
    const SentStream stream = TemplatedStream(ipfix);
    EXPECT_FALSE(ExplainKept(keeper, 1, UtcDateTimeText())); // keeping is off
    keeper.Reset(CaptureKeeper::kChunkBytes);
    // Numbered as the listener numbers them; 4 was never kept.
    for (std::size_t i = 0; i < stream.size(); ++i)
        if (i != 3)
            keeper.Keep(Captured(stream[i], i + 1));
    const std::optional<ExplainedDatagram> fifth = ExplainKept(keeper, 5, UtcDateTimeText());
    ASSERT_TRUE(fifth);
    EXPECT_EQ(fifth->summary.number, 5u);
    EXPECT_EQ(fifth->bytes, stream[4].bytes);
    const std::string text = DecodeTreeText(fifth->tree);
    EXPECT_NE(text.find("record 5 = template 256\n"), std::string::npos) << text;
    EXPECT_EQ(fifth->tree[1].parent, nullptr);
    EXPECT_EQ(fifth->tree[1].children[0].parent, &fifth->tree[1]);
    EXPECT_FALSE(ExplainKept(keeper, 4, UtcDateTimeText()));
    EXPECT_FALSE(ExplainKept(keeper, 13, UtcDateTimeText()));
}

// Far into a ring that has long forgotten where its templates were defined,
// a datagram decodes with the template in force when it arrived: the keeper
// saved the listener's templates with each chunk. Template 300 is defined in
// the first datagram and redefined with other fields in the 11000th.
TEST(DecodeTree, AKeptDatagramFarIntoTheRingDecodesWithTheTemplateOfItsArrival) {
    constexpr std::uint32_t kDatagrams = 12'000, kRedefinedAt = 11'000;
    const std::vector<Field> before = {{8, 4}, {1, 4}}; // sourceIPv4Address, octetDeltaCount
    const std::vector<Field> after = {{12, 4}, {2, 8}}; // destinationIPv4Address, packetDeltaCount
    QTemporaryDir folder;
    CaptureKeeper keeper(folder.path());
    keeper.Reset(2 * CaptureKeeper::kChunkBytes);
    netflow::MessageDecoder listener;
    for (std::uint32_t n = 1; n <= kDatagrams; ++n) {
        const bool redefined = n >= kRedefinedAt;
        ExportBuilder b = ExportBuilder::Ipfix(1'700'000'000 + n / 1000, 1);
        if (n == 1 || n == kRedefinedAt)
            b.Template(300, redefined ? after : before);
        std::vector<WireBytes> records(redefined ? 110 : 165, redefined
                                                                  ? Record({Be(n, 4), Be(n, 8)})
                                                                  : Record({Be(n, 4), Be(n, 4)}));
        const WireBytes bytes = b.Data(300, records).Sequence((n - 1) * 165).Build();
        CapturedDatagram d;
        d.arrivalNs = (1'700'000'000'000LL + n) * 1'000'000;
        d.ends.source = {192, 0, 2, 9};
        d.ends.sourcePort = 2055;
        d.payload = bytes;
        d.number = n;
        // As the listener does: kept, then decoded.
        keeper.Keep(d, &listener);
        listener.Decode(bytes, netflow::ExporterId("192.0.2.9", 2055), d.arrivalNs / 1'000'000);
        if (n % 256 == 0)
            keeper.WaitWritten(); // so that none is left out for want of a chunk
    }
    keeper.WaitWritten();
    ASSERT_EQ(keeper.NotKept(), 0u);
    std::uint64_t oldest = 0;
    keeper.ForEach([&](const CapturedDatagram& d) {
        if (oldest == 0)
            oldest = d.number;
    });
    ASSERT_GT(oldest, 1000u) << "the ring should have forgotten the first definition";
    ASSERT_LT(oldest, kRedefinedAt - 10);

    struct Case {
        std::uint64_t number;
        const char* field;  // the second field, as the template in force names it
        const char* absent; // the other template's
    };
    const Case cases[] = {
        {oldest, "octetDeltaCount", "packetDeltaCount"},
        {kRedefinedAt - 1, "octetDeltaCount", "packetDeltaCount"},
        {kRedefinedAt, "packetDeltaCount", "octetDeltaCount"},
        {kDatagrams - 1, "packetDeltaCount", "octetDeltaCount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::optional<ExplainedDatagram> e = ExplainKept(keeper, c.number, UtcDateTimeText());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->summary.number, c.number);
        const std::string text = DecodeTreeText(e->tree);
        EXPECT_NE(text.find(c.field), std::string::npos) << text.substr(0, 2000);
        EXPECT_EQ(text.find(c.absent), std::string::npos) << text.substr(0, 2000);
        for (const DatagramFault& fault : e->faults)
            EXPECT_NE(fault.code, "data-before-template");
    }
    EXPECT_FALSE(ExplainKept(keeper, oldest - 1, UtcDateTimeText()));
    EXPECT_FALSE(ExplainKept(keeper, kDatagrams + 1, UtcDateTimeText()));
}

} // namespace
