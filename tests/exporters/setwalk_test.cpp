#include "exportdatagrams.h"
#include "exporters/setwalk.h"

#include <gtest/gtest.h>

using namespace exporttest;

namespace {

// One stream's walk over IPFIX messages, its templates kept between them.
struct IpfixStream {
    netflow::TemplateStore store;
    SetWalk Walk(const Bytes& message) {
        return WalkSets(10, message, StreamTemplates{store, "192.0.2.1 4739", 7});
    }
};

TEST(SetWalk, IpfixCountsRecordsOfFixedAndVariableLengthTemplates) {
    IpfixStream stream;
    Bytes templates = TemplateRecord(256, {{8, 4}, {12, 4}});
    // An enterprise-specific element carries four more bytes.
    Bytes withEnterprise = TemplateRecord(257, {{0x8000 | 1, 2}, {7, 65535}, {4, 1}});
    withEnterprise.insert(withEnterprise.begin() + 8, {0, 0, 0x12, 0x34});
    templates.insert(templates.end(), withEnterprise.begin(), withEnterprise.end());
    Bytes m = IpfixHeader(0, 7);
    PutSet(m, 2, templates);
    EXPECT_EQ(stream.Walk(Finish(m)).templateRecords, 2u);

    // Fixed: 8 bytes a record, three padding bytes left over. Variable:
    // 2 + (1 + n) + 1 bytes, one short form and one long form (255, then a
    // 2-byte length), and a padding byte that is no record.
    m = IpfixHeader(5, 7);
    PutSet(m, 256, Bytes(8 * 5 + 3));
    PutSet(m, 257, Bytes{0, 1, 3, 'a', 'b', 'c', 6, 0, 1, 255, 0, 2, 'x', 'y', 6, 0});
    SetWalk walk = stream.Walk(Finish(m));
    EXPECT_EQ(walk.dataRecords, 7u);
    EXPECT_FALSE(walk.unknownTemplate);

    // Options template: template ID, field count, scope field count.
    Bytes options = {1, 0x2C, 0, 2, 0, 1};
    Put16(options, 149);
    Put16(options, 4);
    Put16(options, 305);
    Put16(options, 4);
    m = IpfixHeader(0, 7);
    PutSet(m, 3, options);
    PutSet(m, 300, Bytes(16));
    walk = stream.Walk(Finish(m));
    EXPECT_EQ(walk.dataRecords, 2u);
    EXPECT_FALSE(walk.unknownTemplate);

    // A field count of 0 withdraws a template: its data is then unknown.
    m = IpfixHeader(0, 7);
    PutSet(m, 2, Bytes{1, 0, 0, 0});
    PutSet(m, 256, Bytes(16));
    PutSet(m, 257, Bytes{0, 1, 0, 6});
    walk = stream.Walk(Finish(m));
    EXPECT_TRUE(walk.unknownTemplate);
    EXPECT_EQ(walk.dataRecords, 1u);
}

TEST(SetWalk, TemplatesBelongToTheirStreamOnly) {
    netflow::TemplateStore store;
    Bytes defining = IpfixHeader(0, 7);
    PutSet(defining, 2, TemplateRecord(256, {{8, 4}}));
    WalkSets(10, Finish(defining), StreamTemplates{store, "192.0.2.1 4739", 7});
    Bytes data = IpfixHeader(0, 7);
    PutSet(data, 256, Bytes(8));
    EXPECT_FALSE(WalkSets(10, Finish(data), {store, "192.0.2.1 4739", 7}).unknownTemplate);
    EXPECT_TRUE(WalkSets(10, Finish(data), {store, "192.0.2.1 4740", 7}).unknownTemplate);
    EXPECT_TRUE(WalkSets(10, Finish(data), {store, "192.0.2.1 4739", 8}).unknownTemplate);
    Bytes v9 = V9Header(0, 1, 7);
    PutSet(v9, 256, Bytes(8));
    EXPECT_TRUE(WalkSets(9, v9, {store, "192.0.2.1 4739", 7}).unknownTemplate);
}

TEST(SetWalk, V9CountsTemplateRecordsAndCatchesBadSetLengths) {
    netflow::TemplateStore store;
    Bytes d = V9Header(0, 4);
    Bytes templates = TemplateRecord(256, {{8, 4}});
    Bytes second = TemplateRecord(257, {{8, 4}, {12, 4}});
    templates.insert(templates.end(), second.begin(), second.end());
    templates.resize(templates.size() + 4); // padding
    PutSet(d, 0, templates);
    Bytes optionsTemplate = {1, 4, 0, 4, 0, 4, 0, 1, 0, 4, 0, 34, 0, 4, 0, 0}; // two padding bytes
    PutSet(d, 1, optionsTemplate);
    PutSet(d, 256, Bytes(8));
    SetWalk walk = WalkSets(9, d, {store, "192.0.2.1 2055", 0});
    EXPECT_FALSE(walk.badSetLength);
    EXPECT_FALSE(walk.unknownTemplate);
    EXPECT_EQ(walk.templateRecords, 3u);

    for (int badLength : {0, 3, 200}) {
        SCOPED_TRACE(badLength);
        Bytes bad = V9Header(0, 1);
        PutSet(bad, 256, Bytes(8), badLength);
        EXPECT_TRUE(WalkSets(9, bad, {store, "192.0.2.1 2055", 0}).badSetLength);
    }
}

TEST(SetWalk, IpfixLearnsTemplatesAndCountsDataRecordsInOneMessage) {
    IpfixStream stream;
    Bytes m = IpfixHeader(0, 7);
    PutSet(m, 256, Bytes(8)); // before its template: not countable
    PutSet(m, 2, TemplateRecord(256, {{8, 4}}));
    PutSet(m, 256, Bytes(4 * 3));
    SetWalk walk = stream.Walk(Finish(m));
    EXPECT_TRUE(walk.unknownTemplate);
    EXPECT_EQ(walk.dataRecords, 3u);
    EXPECT_FALSE(walk.badSetLength);
}

} // namespace
