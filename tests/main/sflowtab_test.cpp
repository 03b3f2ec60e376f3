// The Templates window's sFlow tab fed with an sFlow agent's datagrams as the
// listener decodes and counts them: each source ID with the record formats
// it sends and how many, the latest interface counters, and their Copy.
#include "support/sflowbuilder.h"

#include "exporters/exporteraccounting.h"
#include "exporters/templatecatalog.h"
#include "main/sflowcountersmodel.h"
#include "main/sflowtreemodel.h"
#include "main/templateswindow.h"
#include "netflow/messagedecoder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Arrival time of the first datagram. Each Send moves it on by 1000, so the datagrams of one Agent
// come 1000 apart.
constexpr std::int64_t kT0 = 1'700'000'000'000;

// Reads a cell's display text. With the default parent it reads top-level rows; for the rows under
// a node, pass that node's index.
QString Cell(const QAbstractItemModel& model, int row, int column, const QModelIndex& parent = {}) {
    return model.data(model.index(row, column, parent), Qt::DisplayRole).toString();
}

// Finds a column by its header title, so the checks do not depend on the column order.
int ColumnTitled(const QAbstractItemModel& model, const QString& title) {
    for (int c = 0; c < model.columnCount(); ++c)
        if (model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title)
            return c;
    // A missing title is a non-fatal failure. Returning 0 lets the later checks read column 0 and
    // fail with their own messages.
    ADD_FAILURE() << "no column " << title.toStdString();
    return 0;
}

// One sFlow agent: the decoder that reads its datagrams and the accounting that counts what it
// decoded. The Templates window reads that accounting.
struct Agent {
    // sFlow decoding is switched on before any Send, so every datagram built here is read as
    // sFlow.
    Agent() { decoder.SetSflow(true); }
    void Send(std::vector<WireBytes> samples) {
        SflowDatagramPlan plan;
        plan.sequence = sequence++;
        plan.samples = std::move(samples);
        accounting.Count(decoder.Decode(plan.Build(), {"198.51.100.7", 40000}, at));
        at += 1000;
    }
    netflow::MessageDecoder decoder;
    ExporterAccounting accounting;
    std::uint32_t sequence = 1;
    std::int64_t at = kT0;
};

WireBytes Flows(std::uint32_t source, std::uint32_t sequence) {
    SflowSamplePlan s;
    s.sourceIndex = source;
    s.sequence = sequence;
    s.records = {SflowRawHeader(
                     1, 1000, EthernetFrame(0x0800, Ipv4Packet("10.0.0.1", "10.0.0.2", 17, 5, 53))),
                 SflowExtendedSwitch()};
    return s.Build();
}

// A counter sample from one source index. It holds a generic interface counters record, whose
// third argument is twice inOctets, and an Ethernet counters record. In the tree these are "0:1
// generic interface counters" and "0:2 Ethernet interface counters".
WireBytes Counters(std::uint32_t source, std::uint32_t sequence, std::uint64_t inOctets) {
    SflowSamplePlan s;
    s.counters = true;
    s.sourceIndex = source;
    s.sequence = sequence;
    s.records = {SflowInterfaceCounters(source, inOctets, 2 * inOctets), SflowEthernetCounters()};
    return s.Build();
}

TEST(SflowTab, ShowsEachSourcesFormatsAndLatestCounters) {
    Agent agent;
    TemplateCatalog catalog;
    // The accounting is the fourth argument. Without it the sFlow tab is disabled, as the last
    // test shows.
    TemplatesWindow window{catalog, nullptr, nullptr, &agent.accounting};
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (QWidget* control :
         std::initializer_list<QWidget*>{window.Tabs, window.SflowTree, window.SflowCountersLabel,
                                         window.SflowCounters, window.SflowCopyButton})
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    // The tab must be enabled before it is made current.
    ASSERT_TRUE(window.Tabs->isTabEnabled(window.Tabs->indexOf(window.SflowPage)));
    window.Tabs->setCurrentWidget(window.SflowPage);

    // The first datagram carries two flow samples and one counter sample from source 3. The second
    // carries one flow sample from source 7. Nothing shows until Refresh reads the accounting.
    agent.Send({Flows(3, 1), Flows(3, 2), Counters(3, 1, 1000)});
    agent.Send({Flows(7, 1)});
    window.Refresh();

    QAbstractItemModel& tree = *window.SflowTree->model();
    // Both datagrams share one agent row. It is named by the address carried inside the datagram,
    // not by the UDP sender given to Decode.
    ASSERT_EQ(tree.rowCount(), 1);
    EXPECT_EQ(Cell(tree, 0, 0), QStringLiteral("192.0.2.10, sFlow v5, sub-agent 0"));
    const QModelIndex root = tree.index(0, 0);
    ASSERT_EQ(tree.rowCount(root), 2);
    EXPECT_EQ(Cell(tree, 0, 0, root), QStringLiteral("ifIndex 3"));
    EXPECT_EQ(Cell(tree, 1, 0, root), QStringLiteral("ifIndex 7"));
    const QModelIndex source3 = tree.index(0, 0, root);
    const int records = ColumnTitled(tree, QStringLiteral("Records"));
    const int kind = ColumnTitled(tree, QStringLiteral("Kind"));
    // Source 3 has four formats, two from flow samples and two from counter samples. The raw
    // header count is 2 because each of its two flow samples had one raw header record.
    ASSERT_EQ(tree.rowCount(source3), 4);
    EXPECT_EQ(Cell(tree, 0, 0, source3), QStringLiteral("0:1 raw packet header"));
    EXPECT_EQ(Cell(tree, 0, kind, source3), QStringLiteral("flow record"));
    EXPECT_EQ(Cell(tree, 0, records, source3), QStringLiteral("2"));
    EXPECT_EQ(Cell(tree, 1, 0, source3), QStringLiteral("0:1001 extended switch"));
    EXPECT_EQ(Cell(tree, 2, 0, source3), QStringLiteral("0:1 generic interface counters"));
    EXPECT_EQ(Cell(tree, 2, kind, source3), QStringLiteral("counter record"));
    EXPECT_EQ(Cell(tree, 3, 0, source3), QStringLiteral("0:2 Ethernet interface counters"));
    EXPECT_TRUE(window.SflowTree->isExpanded(source3));

    QAbstractItemModel& counters = *window.SflowCounters->model();
    const int inOctets = ColumnTitled(counters, QStringLiteral("In octets"));
    const int speed = ColumnTitled(counters, QStringLiteral("ifSpeed"));
    // The counters table has one row for each source that sent counters, holding that source's
    // latest values.
    ASSERT_EQ(counters.rowCount(), 1); // ifIndex 7 sent no counters
    EXPECT_EQ(Cell(counters, 0, ColumnTitled(counters, QStringLiteral("Source"))),
              QStringLiteral("ifIndex 3"));
    EXPECT_EQ(Cell(counters, 0, inOctets), QStringLiteral("1000"));
    EXPECT_EQ(Cell(counters, 0, speed), QStringLiteral("1 Gbit/s"));

    // Later counters replace the shown ones in place; a new source's come
    // after them, and the tree keeps what was expanded.
    agent.Send({Counters(3, 2, 5000), Counters(7, 1, 70), Flows(3, 3)});
    // The third datagram adds counters for both sources and a third flow sample for source 3.
    window.Refresh();
    ASSERT_EQ(counters.rowCount(), 2);
    // The row for source 3 changes from 1000 to 5000 in place, and source 7's first counters take
    // row 1.
    EXPECT_EQ(Cell(counters, 0, inOctets), QStringLiteral("5000"));
    EXPECT_EQ(Cell(counters, 1, inOctets), QStringLiteral("70"));
    // The raw header count rises from 2 to 3 with Flows(3, 3). The generic interface counters
    // count rises to 2 after the second counter sample.
    EXPECT_EQ(Cell(tree, 0, records, source3), QStringLiteral("3"));
    EXPECT_EQ(Cell(tree, 2, records, source3), QStringLiteral("2"));
    // Source 7 now also has four formats: its raw header, extended switch and the two counter
    // formats.
    EXPECT_EQ(tree.rowCount(tree.index(1, 0, root)), 4);

    window.SflowCopyButton->click();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith(QStringLiteral("Agent,Source,ifIndex,"))) << copied.toStdString();
    // The Copy text is a header line plus one line for each of the two counter rows, each ending
    // in CR LF.
    EXPECT_EQ(copied.count(QStringLiteral("\r\n")), 3);
}

// The window is built without the accounting, so the sFlow tab is disabled.
TEST(SflowTab, IsOffWithoutTheAccounting) {
    TemplateCatalog catalog;
    TemplatesWindow window{catalog};
    EXPECT_FALSE(window.Tabs->isTabEnabled(window.Tabs->indexOf(window.SflowPage)));
}

} // namespace
