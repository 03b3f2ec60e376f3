// The Datagram window: a log line leads to its datagram's summary, tree and
// bytes, tree and dump select each other, a finding opens with its fault's
// bytes selected, a record of the Templates window with its own, a line no
// datagram made says so, and Next/Previous fault step between the faulty
// datagrams of one exporter.
#include "capture/pcapwriter.h"
#include "interceptors.h"
#include "main/datagramwindow.h"
#include "main/decodetreemodel.h"
#include "main/exporterswindow.h"
#include "main/findingtablemodel.h"
#include "main/hexdump.h"
#include "main/logpane.h"
#include "main/templaterecordsmodel.h"
#include "main/templateswindow.h"
#include "main/tform1.h"
#include "main/wholenumberspinbox.h"
#include "support/datagrambuilder.h"
#include "support/loopback.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST_F(DatagramWindowTest, NextAndPreviousFaultStepBetweenTheFaultyDatagramsOfOneExporter) {
    // Exporter A sends 1 to 6 but 3, which B sends; A's 2 and 5 and B's 3
    // have a count of 0, the rest are clean.
    const std::vector<int> fromB = {3};
    const std::vector<int> faulty = {2, 3, 5};
    std::string capture;
    AppendPcapFileHeader(capture);
    std::uint32_t sequenceA = 0;
    std::vector<WireBytes> payloads;
    for (int n = 1; n <= 6; ++n) {
        const bool b = std::count(fromB.begin(), fromB.end(), n) != 0;
        const bool bad = std::count(faulty.begin(), faulty.end(), n) != 0;
        V5 v;
        v.flows = {V5Flow{{10, 0, 0, 1}, 1025, {10, 0, 0, 2}, 80, 100, 999'000, 999'500}};
        v.count = bad ? 0 : 1;
        v.sequence = b ? 0 : sequenceA;
        sequenceA += b ? 0 : std::uint32_t(v.count);
        payloads.push_back(v.Build());
        CapturedDatagram d;
        d.arrivalNs = 1'700'000'000'000'000'000 + std::int64_t(n) * 10'000'000;
        d.ends.source = {192, 0, 2, std::uint8_t(b ? 2 : 1)};
        d.ends.destination = {192, 0, 2, 100};
        d.ends.sourcePort = 2055;
        d.ends.destinationPort = 2055;
        d.payload = payloads.back();
        AppendPcapPacket(capture, d);
    }
    const QString path = dir.filePath(QStringLiteral("two-exporters.pcap"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(capture.data(), qint64(capture.size())), qint64(capture.size()));
    file.close();
    RunWithErrorBox([&] { window->OpenCaptureFile(path, std::nullopt); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsOpeningCapture(); }, 10000));

    window->ShowDatagram(2);
    DatagramWindow* pane = window->datagramWindow();
    ASSERT_NE(pane, nullptr);
    const auto fault = [&] {
        const DecodeNode* node = pane->Model().NodeOf(pane->Tree->currentIndex());
        return node ? node->fault : std::string("(none)");
    };
    // Each click: the datagram it lands on, whose fault node is selected.
    struct Step {
        bool forward;
        std::uint64_t shown;
    };
    for (const Step& step : std::vector<Step>{
             {true, 2},  // the fault within datagram 2 first
             {true, 5},  // past B's 3 and the clean 4
             {true, 5},  // 6 is clean: nowhere further
             {false, 2}, // back past 4 and B's 3
             {false, 2}, // nothing before 2: 1 is clean
         }) {
        (step.forward ? pane->NextFaultButton : pane->PreviousFaultButton)->click();
        EXPECT_EQ(pane->Shown(), step.shown) << (step.forward ? "next" : "previous");
        EXPECT_EQ(fault(), "v5-count-range") << "at " << pane->Shown();
    }

    // B's only faulty datagram has no other to go to, either way.
    window->ShowDatagram(3);
    EXPECT_TRUE(pane->Summary->text().contains(QStringLiteral("from 192.0.2.2:2055")));
    for (QPushButton* button : {pane->NextFaultButton, pane->NextFaultButton,
                                pane->PreviousFaultButton, pane->PreviousFaultButton}) {
        button->click();
        EXPECT_EQ(pane->Shown(), 3u);
    }
    // From a clean datagram of A, the nearest faulty one either way.
    window->ShowDatagram(4);
    pane->NextFaultButton->click();
    EXPECT_EQ(pane->Shown(), 5u);
    window->ShowDatagram(4);
    pane->PreviousFaultButton->click();
    EXPECT_EQ(pane->Shown(), 2u);
    window->ShowDatagram(6);
    pane->NextFaultButton->click();
    EXPECT_EQ(pane->Shown(), 6u);
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(DatagramWindowTest, ShowDatagramOnATemplatesRecordSelectsTheRecordsBytes) {
    const int port = FreeLoopbackPort();
    window->ComboBox1->setCurrentIndex(1); // 127.0.0.1
    window->JvSpinEdit1->setValue(port);
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(window->CheckBox1->isChecked());
    window->Templates1->trigger();
    auto* templates = window->findChild<TemplatesWindow*>();
    ASSERT_NE(templates, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(templates));
    EXPECT_FALSE(templates->ShowDatagramButton->accessibleName().isEmpty());

    // Datagram 1 defines template 256 (address and port, 6 bytes a record);
    // once it is chosen in the tree, datagrams 2 and 3 bring three records.
    LoopbackSender exporter(port);
    const auto v9 = [] {
        return ExportBuilder::V9(1000, 1'700'000'000, 7);
    };
    ASSERT_TRUE(exporter.Send(v9().Template(256, {{8, 4}, {11, 2}}).Build()));
    const QAbstractItemModel& tree = *templates->Tree->model();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tree.rowCount() == 1 && tree.rowCount(tree.index(0, 0)) == 1; }, 5000));
    templates->Tree->setCurrentIndex(tree.index(0, 0, tree.index(0, 0)));
    const auto record = [](std::uint8_t host, std::uint16_t port) {
        return Record({{10, 0, 0, host}, Be(port, 2)});
    };
    ASSERT_TRUE(exporter.Send(v9().Sequence(2).Data(256, {record(1, 80)}).Build()));
    ASSERT_TRUE(exporter.Send(v9().Sequence(3).Data(256, {record(2, 443), record(3, 53)}).Build()));
    const QAbstractItemModel& records = *templates->Records->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return records.rowCount() == 3; }, 5000));
    EXPECT_FALSE(templates->ShowDatagramButton->isEnabled()) << "no record chosen";

    // Enter on the first record: datagram 2, its one record after the v9
    // header (20 bytes) and the set header (4).
    templates->activateWindow();
    templates->Records->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return templates->Records->hasFocus(); }, 5000));
    templates->Records->selectRow(0);
    EXPECT_TRUE(templates->ShowDatagramButton->isEnabled());
    QTest::keyClick(templates->Records, Qt::Key_Return);
    DatagramWindow* pane = window->datagramWindow();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->Shown(), 2u);
    EXPECT_EQ(pane->SelectedBytes(), (std::pair<std::size_t, std::size_t>{24, 6}));
    EXPECT_EQ(DumpSelection(), "0a 00 00 01 00 50");

    // The button on the third record: datagram 3, its second record.
    templates->Records->selectRow(2);
    templates->ShowDatagramButton->click();
    EXPECT_EQ(pane->Shown(), 3u);
    EXPECT_TRUE(pane->Summary->text().startsWith(QStringLiteral("datagram 3, arrived ")))
        << pane->Summary->text().toStdString();
    const DecodeNode* node = pane->Model().NodeOf(pane->Tree->currentIndex());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name, "record 2");
    EXPECT_EQ(pane->SelectedBytes(), (std::pair<std::size_t, std::size_t>{30, 6}));
    EXPECT_EQ(pane->HexString(), "0a0000030035"); // across two dump rows

    // A record whose datagram left the ring: the window says so. Keeping is
    // not changed here, so the record's own number is swapped for one never
    // kept through the same signal the button sends.
    emit templates->showDatagram(99, 24, 6);
    EXPECT_EQ(pane->Shown(), 99u);
    EXPECT_FALSE(pane->HasDatagram());
    EXPECT_TRUE(pane->Summary->text().contains(QStringLiteral("no longer kept")));
    EXPECT_TRUE(errors.shown.empty());
}

} // namespace
