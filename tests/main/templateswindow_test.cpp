// The Templates window over a catalog fed with hand-made decoded messages:
// the tree, the records with their values and raw bytes, a selection that
// survives refreshes, and Copy and Save as CSV.
#include "interceptors.h"
#include "support/decodedmessages.h"

#include "exporters/templatecatalog.h"
#include "main/templaterecordsmodel.h"
#include "main/templateswindow.h"
#include "main/templatetreemodel.h"
#include "report/logfile.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// sourceIPv4Address, destinationPort, an enterprise element, an unassigned
// IANA one, and a variable-length interfaceName.
const SharedTemplate kFlows = std::make_shared<const FlowTemplate>(
    256, false,
    std::vector<TemplateField>{
        {8, 4}, {11, 2}, {100, 2, 9}, {999, 1}, {82, 0xFFFF, 0, false, true}});
// An options template with two 4-byte fields and one scope field. The tree shows it as "257
// options, 1 scope" with a record length of 8 (4 + 4).
const SharedTemplate kOptions = std::make_shared<const FlowTemplate>(
    257, true, std::vector<TemplateField>{{144, 4}, {34, 4}}, 1);

// One record in kFlows's field order. It holds four address bytes 192.0.2.host, then the port high
// byte first, two bytes for the enterprise element, one byte for the unassigned element, then a
// length byte and the name's bytes. For example, port 443 gives 0x01 0xBB, shown as "01 bb" in the
// tooltip.
Bytes FlowRecord(std::uint8_t host, std::uint16_t port, std::string_view name) {
    Bytes r = {192,
               0,
               2,
               host,
               static_cast<std::uint8_t>(port >> 8),
               static_cast<std::uint8_t>(port),
               0xAB,
               0xCD,
               0x7F,
               static_cast<std::uint8_t>(name.size())};
    // The name follows its length byte. An empty name gives length 0 and no bytes, which the
    // window shows as "(no bytes)".
    for (char c : name)
        r.push_back(static_cast<std::uint8_t>(c));
    return r;
}

// Reads a cell under parent in the given role. The tests use the tooltip role to see raw bytes and
// field details.
QString Cell(const QAbstractItemModel& model, int row, int column, const QModelIndex& parent = {},
             int role = Qt::DisplayRole) {
    return model.data(model.index(row, column, parent), role).toString();
}

// A catalog that has seen both templates defined in one message, and a window over it. The catalog
// is declared first so that it exists before the window that is built from it.
struct Fixture {
    TemplateCatalog catalog;
    TemplatesWindow window{catalog};
    Fixture() {
        catalog.Consume(Message(1000).Define(kFlows).Define(kOptions).m);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The window reads the catalog only on Refresh, so the definitions appear after this call.
        window.Refresh();
    }
    QAbstractItemModel& Tree() { return *window.Tree->model(); }
    QAbstractItemModel& Records() { return *window.Records->model(); }
    // Makes a template current by its stream row and its row under that stream. The current
    // template decides which records the records table shows.
    void Choose(int streamRow, int templateRow) {
        const QModelIndex stream = Tree().index(streamRow, 0);
        window.Tree->setCurrentIndex(Tree().index(templateRow, 0, stream));
    }
};

TEST(TemplatesWindow, ShowsStreamsTemplatesAndEveryField) {
    Fixture f;
    EXPECT_EQ(f.window.windowTitle(), QStringLiteral("Templates"));
    // The window must be non-modal so that it can stay open beside the main window.
    EXPECT_FALSE(f.window.isModal());
    // Every control a user can reach must have an accessible name. The object name in the message
    // identifies the one that fails.
    for (QWidget* control : std::initializer_list<QWidget*>{
             &f.window, f.window.Tree, f.window.RecordsLabel, f.window.Records, f.window.CopyButton,
             f.window.SaveCsvButton, f.window.ShowDatagramButton})
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    QStringList titles;
    for (int c = 0; c < f.Tree().columnCount(); ++c)
        titles << f.Tree().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles.join(u'|'),
              QStringLiteral("Template|Fields|Record length|First seen|Last seen|Refreshes|"
                             "Refresh interval|Redefinitions|State"));

    QAbstractItemModel& tree = f.Tree();
    ASSERT_EQ(tree.rowCount(), 1);
    // One stream per exporter address, port, protocol and domain. The single message gave one
    // stream.
    EXPECT_EQ(Cell(tree, 0, 0), QStringLiteral("192.0.2.1:4739, IPFIX, domain 1"));
    const QModelIndex stream = tree.index(0, 0);
    ASSERT_EQ(tree.rowCount(stream), 2);
    EXPECT_EQ(Cell(tree, 0, 0, stream), QStringLiteral("256"));
    EXPECT_EQ(Cell(tree, 0, 1, stream), QStringLiteral("5"));
    // The record length is "variable" because interfaceName has a variable length.
    EXPECT_EQ(Cell(tree, 0, 2, stream), QStringLiteral("variable"));
    EXPECT_EQ(Cell(tree, 1, 0, stream), QStringLiteral("257 options, 1 scope"));
    // The options template's length is fixed: 4 + 4 = 8.
    EXPECT_EQ(Cell(tree, 1, 2, stream), QStringLiteral("8"));
    EXPECT_EQ(Cell(tree, 1, 8, stream), QStringLiteral("in use"));

    const QModelIndex flows = tree.index(0, 0, stream);
    // Each field is a child of its template, numbered from 1. Elements with no known name show as
    // e<enterprise>:id<element>, using enterprise 0 when the field has none.
    ASSERT_EQ(tree.rowCount(flows), 5);
    const QStringList fields = {
        "1. sourceIPv4Address: element 8, 4 bytes, ipv4Address",
        "2. destinationTransportPort: element 11, 2 bytes, unsigned16",
        "3. e9:id100: element 100, enterprise 9, 2 bytes, octetArray",
        "4. e0:id999: element 999, 1 byte, octetArray",
        "5. interfaceName: element 82, variable length, string",
    };
    for (int r = 0; r < fields.size(); ++r)
        EXPECT_EQ(Cell(tree, r, 0, flows), fields[r]);
    // The options template's first field is its single scope field, so its tooltip ends in ";
    // scope".
    EXPECT_TRUE(Cell(tree, 0, 0, tree.index(1, 0, stream), Qt::ToolTipRole).endsWith(u"; scope"));
    // Field, template and stream rows form a parent chain, which the tree view follows back up.
    EXPECT_EQ(tree.parent(tree.index(2, 0, flows)), flows);
    EXPECT_EQ(tree.parent(flows), stream);
}

TEST(TemplatesWindow, SelectingATemplateShowsItsRecordsAndKeepsTheSelectionAcrossRefreshes) {
    Fixture f;
    // No template is current yet, so no records are shown.
    EXPECT_EQ(f.Records().rowCount(), 0);
    // The template is chosen before its data arrive. The next message's records for it are then
    // kept and shown.
    f.Choose(0, 0);
    f.catalog.Consume(
        Message(2000).Data(kFlows, {FlowRecord(1, 443, "eth0"), FlowRecord(2, 53, "")}).m);
    f.window.Refresh();

    QAbstractItemModel& records = f.Records();
    ASSERT_EQ(records.rowCount(), 2);
    ASSERT_EQ(records.columnCount(), 5);
    EXPECT_EQ(records.headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("sourceIPv4Address"));
    EXPECT_EQ(records.headerData(2, Qt::Horizontal).toString(), QStringLiteral("e9:id100"));
    // Octet arrays show as lowercase hex: the two enterprise bytes as "abcd" and the one
    // unassigned byte as "7f".
    const QStringList first = {"192.0.2.1", "443", "abcd", "7f", "eth0"};
    for (int c = 0; c < first.size(); ++c)
        EXPECT_EQ(Cell(records, 0, c), first[c]);
    // The tooltip shows a value's raw bytes; port 443 is 01 bb.
    EXPECT_EQ(Cell(records, 0, 1, {}, Qt::ToolTipRole), QStringLiteral("01 bb"));
    EXPECT_EQ(Cell(records, 1, 4, {}, Qt::ToolTipRole), QStringLiteral("(no bytes)"));
    EXPECT_TRUE(f.window.RecordsLabel->text().startsWith(u"Template 256 of 192.0.2.1:4739"));

    // A new stream and template and more records: rows are added in place,
    // so the chosen template and record stay chosen.
    f.window.Records->setCurrentIndex(records.index(1, 0));
    // The same exporter address on port 4740 forms a second stream.
    Message other(3000, 4740);
    f.catalog.Consume(other.Define(kFlows).m);
    // The first stream defines 256 again unchanged and sends one more record. The template is
    // counted as refreshed, and its record is appended.
    f.catalog.Consume(Message(3000).Define(kFlows).Data(kFlows, {FlowRecord(3, 80, "lo")}).m);
    f.window.Refresh();
    EXPECT_EQ(f.Tree().rowCount(), 2);
    // Rows are added in place, so the current template and the current record keep their places.
    EXPECT_EQ(f.window.Tree->currentIndex(), f.Tree().index(0, 0, f.Tree().index(0, 0)));
    ASSERT_EQ(records.rowCount(), 3);
    EXPECT_EQ(Cell(records, 2, 0), QStringLiteral("192.0.2.3"));
    EXPECT_EQ(f.window.Records->currentIndex().row(), 1);
    // Column 5 is Refreshes: the repeated definition at 3000 counted once.
    EXPECT_EQ(Cell(f.Tree(), 0, 5, f.Tree().index(0, 0)), QStringLiteral("1")); // refreshes

    // One of the template's fields is the same template: its records stay.
    f.window.Tree->setCurrentIndex(
        f.Tree().index(2, 0, f.Tree().index(0, 0, f.Tree().index(0, 0))));
    // Index 2 under the template is its third field. A field row keeps its template's records on
    // show.
    EXPECT_EQ(records.rowCount(), 3);

    // A stream node shows no records, and neither does a hidden window: the
    // catalog stops keeping them.
    f.window.Tree->setCurrentIndex(f.Tree().index(1, 0));
    // A stream row belongs to no single template, so the table empties.
    EXPECT_EQ(records.rowCount(), 0);
    f.Choose(0, 0);
    f.window.hide();
    CatalogSnapshot s;
    f.catalog.Snapshot(s);
    // With the window hidden, the catalog's snapshot no longer carries records.
    EXPECT_FALSE(s.records);
}

TEST(TemplatesWindow, CopiesCellsAndSavesTheRecordsAsCsv) {
    Fixture f;
    f.Choose(0, 0);
    // The name "a,b" contains a comma, which tests CSV quoting.
    f.catalog.Consume(
        Message(2000).Data(kFlows, {FlowRecord(1, 443, "a,b"), FlowRecord(2, 53, "x")}).m);
    f.window.Refresh();
    QAbstractItemModel& records = f.Records();

    // Chosen cells: a line per row, tabs between cells.
    QItemSelectionModel* chosen = f.window.Records->selectionModel();
    // The selection covers two cells of row 0 and one of row 1.
    chosen->select(records.index(0, 0), QItemSelectionModel::Select);
    chosen->select(records.index(0, 1), QItemSelectionModel::Select);
    chosen->select(records.index(1, 1), QItemSelectionModel::Select);
    f.window.CopyClick();
    // Cells are grouped by row, with a tab between cells and a newline between rows. There is no
    // trailing newline, and unselected cells leave no gap.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("192.0.2.1\t443\n53"));

    chosen->clearSelection();
    // With nothing selected, Copy takes every record as CSV. There is a header of field names, CR
    // LF line ends, and quotes around the value containing a comma.
    f.window.CopyClick();
    const QString csv = QStringLiteral(
        "sourceIPv4Address,destinationTransportPort,e9:id100,e0:id999,interfaceName\r\n"
        "192.0.2.1,443,abcd,7f,\"a,b\"\r\n"
        "192.0.2.2,53,abcd,7f,x\r\n");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), csv);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.csv"));
    // SaveCsv runs as a background save. SaveEnds waits for it before the file is read.
    f.window.SaveCsv(path);
    ASSERT_TRUE(SaveEnds(f.window.saves()));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), csv);

    ErrorBoxRecorder errors;
    const QString missing = dir.filePath(QStringLiteral("gone/records.csv"));
    // The folder does not exist, so the save fails. One error box is shown, and no file is left
    // behind.
    RunWithErrorBox([&] { f.window.SaveCsv(missing); });
    ASSERT_TRUE(SaveEnds(f.window.saves()));
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_TRUE(errors.shown[0].text.startsWith(u"Cannot create file"));
    EXPECT_FALSE(QFile::exists(missing));
}

} // namespace
