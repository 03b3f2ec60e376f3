// The Datagram window: a log line leads to its datagram's summary, tree and
// bytes, tree and dump select each other, a finding opens with its fault's
// bytes selected, and a line no datagram made says so.
#include "interceptors.h"
#include "main/datagramwindow.h"
#include "main/decodetreemodel.h"
#include "main/exporterswindow.h"
#include "main/findingtablemodel.h"
#include "main/hexdump.h"
#include "main/logpane.h"
#include "main/tform1.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

QString DataFile(const char* name) {
    return QDir(QStringLiteral(TREVANIX_CAPTURE_TEST_DATA)).filePath(QString::fromLatin1(name));
}

class DatagramWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<TForm1>(dir.filePath(QStringLiteral("halvoren.ini")),
                                          [] { return std::vector<std::string>{"127.0.0.1"}; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void Open(const char* name) {
        RunWithErrorBox([&] { window->OpenCaptureFile(DataFile(name), std::nullopt); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsOpeningCapture(); }, 10000));
    }

    QString DumpSelection() const {
        return window->datagramWindow()->Dump->textCursor().selectedText();
    }

    QTemporaryDir dir;
    ErrorBoxRecorder errors;
    std::unique_ptr<TForm1> window;
};

TEST_F(DatagramWindowTest, ALogLineShowsItsDatagramAndTreeAndDumpSelectEachOther) {
    Open("raw.pcap"); // the header, then one packet line per v5 datagram
    ASSERT_GE(window->Memo1->lineCount(), 3);
    window->Memo1->setSelection({2, 0}, {2, 0});
    window->Datagram1->trigger();
    DatagramWindow* pane = window->datagramWindow();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    EXPECT_EQ(pane->Shown(), 2u);
    EXPECT_TRUE(pane->Summary->text().startsWith(QStringLiteral("datagram 2, arrived ")))
        << pane->Summary->text().toStdString();
    EXPECT_TRUE(pane->Summary->text().contains(QStringLiteral("from [2001:db8::b]:5000")))
        << pane->Summary->text().toStdString();
    EXPECT_TRUE(
        pane->Summary->text().endsWith(QStringLiteral("length 72 bytes, version NetFlow v5")));

    const DecodeTreeModel& model = pane->Model();
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, DecodeTreeModel::Name).data().toString(), "NetFlow v5 header");
    EXPECT_EQ(model.index(1, DecodeTreeModel::Name).data().toString(), "record 1");
    const QModelIndex version = model.index(0, DecodeTreeModel::Name, model.index(0, 0));
    EXPECT_EQ(version.data().toString(), "version");
    EXPECT_EQ(model.index(0, DecodeTreeModel::Value, model.index(0, 0)).data().toString(), "5");
    EXPECT_EQ(model.index(0, DecodeTreeModel::Bytes, model.index(0, 0)).data().toString(), "0+2");

    // The record's srcaddr, 10.0.0.1 at offset 24: its four bytes in the dump.
    const QModelIndex srcaddr = model.index(0, 0, model.index(1, 0));
    EXPECT_EQ(srcaddr.data().toString(), "srcaddr");
    pane->Tree->setCurrentIndex(srcaddr);
    EXPECT_EQ(pane->SelectedBytes(), (std::pair<std::size_t, std::size_t>{24, 4}));
    EXPECT_EQ(DumpSelection(), "0a 00 00 01");
    EXPECT_EQ(pane->HexString(), "0a000001");
    EXPECT_EQ(pane->CArray(), "const unsigned char bytes[4] = {0x0a, 0x00, 0x00, 0x01};\n");

    // A byte clicked in the dump selects the deepest node that holds it:
    // offset 62 is the record's prot.
    QTextCursor cursor = pane->Dump->textCursor();
    cursor.setPosition(int(HexDumpPosition(62)));
    pane->Dump->setTextCursor(cursor);
    EXPECT_EQ(model.NodeOf(pane->Tree->currentIndex())->name, "prot");
    EXPECT_EQ(pane->TreeText().split('\n').first(), "0 24 NetFlow v5 header");

    // Following the current line: the first datagram, then the header line.
    window->Memo1->setSelection({1, 0}, {1, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->Shown() == 1; }, 5000));
    window->Memo1->setSelection({0, 0}, {0, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->Shown() == 0; }, 5000));
    EXPECT_FALSE(pane->HasDatagram());
    EXPECT_TRUE(pane->Summary->text().contains(QStringLiteral("not made by a datagram")));
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(DatagramWindowTest, ShowDatagramOnAFindingSelectsTheFaultsBytes) {
    Open("v5-count-zero.pcap"); // datagram 2 has a count of 0
    window->Exporters1->trigger();
    ExportersWindow* exporters = window->findChild<ExportersWindow*>();
    ASSERT_NE(exporters, nullptr);
    exporters->Refresh();
    ASSERT_GE(exporters->Findings().rowCount(), 1);
    exporters->FindingsTable->setCurrentIndex(exporters->Findings().index(0, 0));
    exporters->ShowDatagramButton->click();
    DatagramWindow* pane = window->datagramWindow();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->Shown(), 2u);
    const DecodeNode* node = pane->Model().NodeOf(pane->Tree->currentIndex());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->fault, "v5-count-range");
    EXPECT_EQ(pane->SelectedBytes(), (std::pair<std::size_t, std::size_t>{2, 2}));
    EXPECT_EQ(DumpSelection(), "00 00");

    // No other datagram of that exporter shows a fault.
    pane->NextFaultButton->click();
    EXPECT_EQ(pane->Shown(), 2u);

    // A datagram that is not kept: the sentence says how to keep more.
    pane->ShowDatagram(99);
    EXPECT_FALSE(pane->HasDatagram());
    EXPECT_TRUE(pane->Summary->text().contains(QStringLiteral("keepmb")));
    EXPECT_TRUE(errors.shown.empty());
}

} // namespace
