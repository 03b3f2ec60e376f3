// The Templates window's Options tab and the names it lends the records:
// hand-made IPFIX datagrams through the real decoder, the catalog and the
// options tables, as the listener feeds them.
#include "interceptors.h"

#include "exporters/optionstables.h"
#include "exporters/templatecatalog.h"
#include "main/templateswindow.h"
#include "netflow/messagedecoder.h"
#include "support/datagrambuilder.h"

#include <QFile>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Pads with zeros or cuts to 8 bytes, the width of both name fields of options template 300.
// "Gi0/0/1" gains one zero byte, and "" becomes eight zeros.
WireBytes Name(const std::string& text) {
    WireBytes out(text.begin(), text.end());
    out.resize(8);
    return out;
}

// The cell's display text; the parent index picks rows inside the tree.
QString Cell(const QAbstractItemModel& model, int row, int column, const QModelIndex& parent = {}) {
    return model.data(model.index(row, column, parent)).toString();
}

// Decoded messages go to the catalog and then to the options tables, both of which the window
// reads.
struct Fixture {
    netflow::MessageDecoder decoder;
    TemplateCatalog catalog;
    OptionsTables options;
    TemplatesWindow window{catalog, nullptr, &options};

    void Feed(const WireBytes& bytes, std::int64_t arrivalMs) {
        const netflow::DecodedMessage& m = decoder.Decode(bytes, {"192.0.2.1", 4739}, arrivalMs);
        catalog.Consume(m);
        options.Consume(m);
    }
    // Interfaces 7 (named `name`) and 9, and a flow template using them.
    WireBytes Announce(const std::string& name) {
        // One message, in observation domain 1, carries both templates and two options records,
        // keyed by interface numbers 7 and 9.
        ExportBuilder b = ExportBuilder::Ipfix(1'700'000'000, 1);
        b.Template(256, {{8, 4}, {10, 4}, {14, 4}});
        b.OptionsTemplate(300, {{10, 4}}, {{82, 8}, {83, 8}});
        b.Data(300, {Record({Be(7, 4), Name(name), Name("uplink")}),
                     Record({Be(9, 4), Name("Gi0/0/9"), Name("")})});
        return b.Build();
    }
    WireBytes Flows() {
        ExportBuilder b = ExportBuilder::Ipfix(1'700'000'001, 1);
        // One record for flow template 256: an address, then interface 7, then interface 8.
        b.Data(256, {Record({Address("192.0.2.7"), Be(7, 4), Be(8, 4)})});
        return b.Build();
    }
};

} // namespace

TEST(OptionsTab, ShowsTheAnnouncedTablesAndNamesNumbersInTheRecords) {
    Fixture f;
    f.Feed(f.Announce("Gi0/0/1"), 1'700'000'000'000);
    f.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    // Refresh pulls what was fed into the views.
    f.window.Refresh();

    ASSERT_EQ(f.window.Tabs->count(), 3);
    EXPECT_EQ(f.window.Tabs->tabText(1), QStringLiteral("Options"));
    EXPECT_EQ(f.window.Tabs->tabText(2), QStringLiteral("sFlow"));
    EXPECT_FALSE(f.window.Options->accessibleName().isEmpty());
    const QAbstractItemModel& options = *f.window.Options->model();
    ASSERT_EQ(options.rowCount(), 1);
    EXPECT_EQ(Cell(options, 0, 0), QStringLiteral("192.0.2.1:4739, IPFIX, domain 1"));
    const QModelIndex stream = options.index(0, 0);
    ASSERT_EQ(options.rowCount(stream), 1);
    // One table, holding two records.
    EXPECT_EQ(Cell(options, 0, 0, stream), QStringLiteral("Interfaces (2)"));
    const QModelIndex interfaces = options.index(0, 0, stream);
    ASSERT_EQ(options.rowCount(interfaces), 2);
    EXPECT_EQ(Cell(options, 0, 0, interfaces), QStringLiteral("7"));
    EXPECT_EQ(Cell(options, 0, 1, interfaces), QStringLiteral("Gi0/0/1"));
    EXPECT_EQ(Cell(options, 0, 2, interfaces), QStringLiteral("uplink"));
    // This column reads 1 here and 2 after the same table is announced again.
    EXPECT_EQ(Cell(options, 0, 4, interfaces), QStringLiteral("1"));
    EXPECT_FALSE(Cell(options, 0, 3, interfaces).isEmpty());
    EXPECT_TRUE(f.window.Options->isExpanded(interfaces));

    // The flow template's records: the ingress interface by its name, the
    // egress one, never announced, as its number.
    const QAbstractItemModel& tree = *f.window.Tree->model();
    // Selects the first template under the first exporter, and the Records view follows that
    // selection.
    f.window.Tree->setCurrentIndex(tree.index(0, 0, tree.index(0, 0)));
    f.Feed(f.Flows(), 1'700'000'001'000);
    f.window.Refresh();
    const QAbstractItemModel& records = *f.window.Records->model();
    ASSERT_EQ(records.rowCount(), 1);
    // 7 was named by the options table. 8 was never announced, so it stays a bare number.
    EXPECT_EQ(Cell(records, 0, 1), QStringLiteral("7 (Gi0/0/1)"));
    EXPECT_EQ(Cell(records, 0, 2), QStringLiteral("8"));

    // Renamed: the tab and the records shown follow the newest name.
    f.Feed(f.Announce("core-1"), 1'700'000'060'000);
    f.window.Refresh();
    EXPECT_EQ(Cell(options, 0, 1, options.index(0, 0, options.index(0, 0))),
              QStringLiteral("core-1"));
    // Announcing the table again also raises this column to 2.
    EXPECT_EQ(Cell(options, 0, 4, options.index(0, 0, options.index(0, 0))), QStringLiteral("2"));
    EXPECT_EQ(Cell(records, 0, 1), QStringLiteral("7 (core-1)"));

    // Saved as JSON Lines: typed values, the numbers bare.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.jsonl"));
    f.window.SaveJson(path);
    ASSERT_TRUE(SaveEnds(f.window.saves()));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // In JSON the interfaces are plain numbers, without the names the view adds.
    EXPECT_EQ(saved.readAll().toStdString(),
              R"({"kind":"record","exporter":"192.0.2.1:4739","version":10,"domain":1,)"
              R"("template":256,"fields":{"sourceIPv4Address":"192.0.2.7","ingressInterface":7,)"
              R"("egressInterface":8}})"
              "\n");
}
