#include "exportdatagrams.h"
#include "exporters/setwalk.h"

#include <gtest/gtest.h>

using namespace exporttest;

namespace {

TEST(IpfixTemplates, CountsRecordsOfFixedAndVariableLengthTemplates) {
    IpfixTemplates templates;
    Bytes fixed = TemplateRecord(256, {{8, 4}, {12, 4}});
    // An enterprise-specific element carries four more bytes.
    Bytes withEnterprise = TemplateRecord(257, {{0x8000 | 1, 2}, {7, 65535}, {4, 1}});
    withEnterprise.insert(withEnterprise.begin() + 8, {0, 0, 0x12, 0x34});
    Bytes both = fixed;
    both.insert(both.end(), withEnterprise.begin(), withEnterprise.end());
    templates.Learn(2, both);
    EXPECT_EQ(templates.Size(), 2u);

    // Fixed: 8 bytes a record, three padding bytes left over.
    EXPECT_EQ(templates.CountRecords(256, Bytes(8 * 5 + 3)), 5);
    // Variable: 2 + (1 + n) + 1 bytes; one short form, one long form (255, 2-byte length).
    Bytes variable = {0, 1, 3, 'a', 'b', 'c', 6};
    Bytes longForm = {0, 1, 255, 0, 2, 'x', 'y', 6};
    variable.insert(variable.end(), longForm.begin(), longForm.end());
    EXPECT_EQ(templates.CountRecords(257, variable), 2);
    variable.push_back(0); // a padding byte is no record
    EXPECT_EQ(templates.CountRecords(257, variable), 2);
    EXPECT_EQ(templates.CountRecords(300, Bytes(16)), -1);

    // Options template: template ID, field count, scope field count.
    Bytes options = {1, 0x2C, 0, 2, 0, 1};
    Put16(options, 149);
    Put16(options, 4);
    Put16(options, 305);
    Put16(options, 4);
    templates.Learn(3, options);
    EXPECT_EQ(templates.CountRecords(300, Bytes(16)), 2);

    // A field count of 0 withdraws a template.
    templates.Learn(2, Bytes{1, 0, 0, 0});
    EXPECT_EQ(templates.CountRecords(256, Bytes(16)), -1);
}

TEST(SetWalk, V9CountsTemplateRecordsAndCatchesBadSetLengths) {
    Bytes d = V9Header(0, 4);
    Bytes templates = TemplateRecord(256, {{8, 4}});
    Bytes second = TemplateRecord(257, {{8, 4}, {12, 4}});
    templates.insert(templates.end(), second.begin(), second.end());
    PutSet(d, 0, templates);
    Bytes optionsTemplate = {1, 4, 0, 4, 0, 4, 0, 1, 0, 4, 0, 34, 0, 4, 0, 0}; // two padding bytes
    PutSet(d, 1, optionsTemplate);
    PutSet(d, 256, Bytes(8));
    SetWalk walk = WalkV9Sets(d);
    EXPECT_FALSE(walk.badSetLength);
    EXPECT_EQ(walk.templateRecords, 3u);

    for (int badLength : {0, 3, 200}) {
        SCOPED_TRACE(badLength);
        Bytes bad = V9Header(0, 1);
        PutSet(bad, 256, Bytes(8), badLength);
        EXPECT_TRUE(WalkV9Sets(bad).badSetLength);
    }
}

TEST(SetWalk, IpfixLearnsTemplatesAndCountsDataRecordsInOneMessage) {
    IpfixTemplates templates;
    Bytes m = IpfixHeader(0);
    PutSet(m, 256, Bytes(8)); // before its template: not countable
    PutSet(m, 2, TemplateRecord(256, {{8, 4}}));
    PutSet(m, 256, Bytes(4 * 3));
    SetWalk walk = WalkIpfixSets(Finish(m), templates);
    EXPECT_FALSE(walk.allRecordsCounted);
    EXPECT_EQ(walk.dataRecords, 3u);
    EXPECT_FALSE(walk.badSetLength);
}

} // namespace
