// The main window driven as a user would: clicks, menu, dialogs, datagrams on
// 127.0.0.1, and the settings file in a temporary folder.
#include "interceptors.h"
#include "support/loopback.h"

#include "main/bannerpanel.h"
#include "main/clickablepicture.h"
#include "main/logpane.h"
#include "main/main.h"
#include "main/savelogdialog.h"
#include "main/wholenumberspinbox.h"
#include "settings/settingsfile.h"
#include "support/datagrambuilder.h"
#include "support/sflowbuilder.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// The log's first line in the packet view.
const QString kPacketHeader = QStringLiteral("time,version,count,peer");
// The log's first line in the flow view.
const QString kFlowHeader = QStringLiteral("time,start,end,source,destination,size");
// The error text shown when the chosen address and port cannot be bound.
const QString kBindError =
    QStringLiteral("Could not bind socket. Address and port are already in use.");

std::vector<std::string> LoopbackOnly() {
    return {"127.0.0.1"};
}

// Each test gets its own temporary folder and settings path, so no test reads settings another
// wrote. Error boxes and opened web pages are recorded instead of shown.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settingsPath = dir.filePath(QStringLiteral("halvoren.ini"));
    }

    // Every window a test opens reads and writes the same settings path. A window opened after
    // another has closed therefore starts from what the first one wrote.
    std::unique_ptr<TForm1> OpenWindow(LocalAddressLookup lookup = LoopbackOnly) {
        auto window = std::make_unique<TForm1>(settingsPath, std::move(lookup));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    static QStringList PaneLines(const TForm1& window) {
        // SkipEmptyParts drops the empty piece after the final newline. The count is the header
        // plus one line for each reported line.
        return window.Memo1->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    }

    // Waits up to 5000 ms for at least count lines. It returns false on timeout so the caller can
    // assert.
    static bool WaitForLines(const TForm1& window, qsizetype count) {
        return QTest::qWaitFor([&] { return PaneLines(window).size() >= count; }, 5000);
    }

    static void ListenOn(TForm1& window, int port, ReportView view = ReportView::Packet) {
        window.ComboBox1->setCurrentIndex(1); // 127.0.0.1
        window.JvSpinEdit1->setValue(port);
        window.CheckBox2->setChecked(view == ReportView::Flow);
        QTest::mouseClick(window.CheckBox1, Qt::LeftButton);
    }

    // The address, port, view and both decode items are locked and unlocked together. Each one
    // must agree with the address list, whose state is returned.
    static bool SettingsEnabled(const TForm1& window) {
        const bool combo = window.ComboBox1->isEnabled();
        EXPECT_EQ(window.JvSpinEdit1->isEnabled(), combo);
        EXPECT_EQ(window.CheckBox2->isEnabled(), combo);
        EXPECT_EQ(window.DecodeV9Ipfix1->isEnabled(), combo);
        EXPECT_EQ(window.DecodeSflow1->isEnabled(), combo);
        return combo;
    }

    QTemporaryDir dir;
    QString settingsPath;
    ErrorBoxRecorder errors;
    WebPageRecorder pages;
};

TEST_F(WindowTest, OpensWithItsComponentsNamedPlacedAndTitled) {
    auto window = OpenWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Dornvale Trevanix"));
    // The window opens at 503 by 400.
    EXPECT_EQ(window->size(), QSize(503, 400));
    EXPECT_EQ(window->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(window->font().pointSize(), 8);

    struct Placed {
        const char* name;
        QRect geometry;
    };
    // Geometries are relative to each control's parent.
    for (const Placed& c :
         {Placed{"GroupBox3", {8, 8, 217, 73}}, Placed{"ComboBox1", {64, 20, 145, 21}},
          Placed{"JvSpinEdit1", {64, 44, 145, 21}}, Placed{"Button2", {240, 64, 153, 17}},
          Placed{"CheckBox1", {240, 16, 217, 17}}, Placed{"CheckBox2", {240, 40, 249, 17}}}) {
        auto* widget = window->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
    }
    EXPECT_EQ(window->Label4->pos(), QPoint(9, 22));
    EXPECT_EQ(window->Label3->pos(), QPoint(8, 46));
    for (const char* name : {"Panel1", "Label4", "Label3", "Memo1", "AdvPanel2", "AdvPicture4",
                             "SaveDialog1", "MainMenu1", "File1", "Exit1", "View1",
                             "DecodeV9Ipfix1", "DecodeSflow1", "Help1", "About1"})
        EXPECT_NE(window->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;

    EXPECT_EQ(window->GroupBox3->title(), QStringLiteral("Local Netflow Connector Settings:"));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("IP:"));
    EXPECT_EQ(window->Label3->text(), QStringLiteral("Port:"));
    EXPECT_EQ(window->Button2->text(), QStringLiteral("Save Log to File"));
    EXPECT_EQ(window->CheckBox1->text(), QStringLiteral("Start Netflow Connector"));
    EXPECT_EQ(window->CheckBox2->text(), QStringLiteral("Show Flow Data instead of Packet Data"));
    EXPECT_EQ(window->File1->title(), QStringLiteral("File"));
    EXPECT_EQ(window->Exit1->text(), QStringLiteral("Exit"));
    EXPECT_EQ(window->View1->title(), QStringLiteral("View"));
    EXPECT_EQ(window->DecodeV9Ipfix1->text(), QStringLiteral("Decode NetFlow v9 and IPFIX"));
    EXPECT_TRUE(window->DecodeV9Ipfix1->isCheckable());
    EXPECT_FALSE(window->DecodeV9Ipfix1->isChecked());
    EXPECT_FALSE(window->View1->accessibleName().isEmpty());
    // The menu bar holds File, Edit, View and Help in that order.
    EXPECT_EQ(window->MainMenu1->actions(),
              (QList<QAction*>{window->File1->menuAction(), window->Edit1->menuAction(),
                               window->View1->menuAction(), window->Help1->menuAction()}));
    EXPECT_EQ(window->Help1->title(), QStringLiteral("Help"));
    EXPECT_EQ(window->About1->text(), QStringLiteral("About"));
    EXPECT_TRUE(window->GroupBox3->font().bold());
    EXPECT_TRUE(window->CheckBox1->font().bold());
    EXPECT_FALSE(window->Label4->font().bold());
    EXPECT_FALSE(window->ComboBox1->font().bold());
    EXPECT_FALSE(window->JvSpinEdit1->font().bold());

    // The panels take the full width; the log fills the space between them.
    const int width = window->centralWidget()->width();
    // The top panel is 89 high, and the log starts right under it.
    EXPECT_EQ(window->Panel1->geometry(), QRect(0, 0, width, 89));
    EXPECT_EQ(window->AdvPanel2->width(), width);
    EXPECT_EQ(window->AdvPanel2->height(), 88);
    // The banner panel is 88 high and sits at the very bottom. The log ends on the row just above
    // it.
    EXPECT_EQ(window->AdvPanel2->geometry().bottom(), window->centralWidget()->height() - 1);
    EXPECT_EQ(window->Memo1->geometry().top(), 89);
    EXPECT_EQ(window->Memo1->geometry().bottom() + 1, window->AdvPanel2->y());

    // "Any" comes first, then each address the lookup gives.
    EXPECT_EQ(window->ComboBox1->count(), 2);
    EXPECT_EQ(window->ComboBox1->itemText(0), QStringLiteral("Any"));
    EXPECT_EQ(window->ComboBox1->itemText(1), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(window->ComboBox1->currentIndex(), 0);
    EXPECT_FALSE(window->ComboBox1->isEditable());
    // With no settings file the port is 2048 and "Any" is chosen.
    EXPECT_EQ(window->JvSpinEdit1->value(), 2048);
    EXPECT_FALSE(window->CheckBox1->isChecked());
    EXPECT_FALSE(window->CheckBox2->isChecked());
    EXPECT_TRUE(window->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, CentredAndHeldWithinItsSizeLimits) {
    auto window = OpenWindow();
    const QRect screen = window->screen()->availableGeometry();
    // The frame's centre lies within 2 pixels of the available screen's centre.
    EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 2);

    window->resize(800, 600);
    // The height is held at no more than 400. The 800 width is accepted as asked.
    EXPECT_EQ(window->size(), QSize(800, 400));
    window->resize(300, 300);
    // The width is held at no less than 500, so asking for 300 gives 500.
    EXPECT_EQ(window->size(), QSize(500, 300));
}

TEST_F(WindowTest, TabVisitsTheControlsInOrderStartingAtTheAddressList) {
    auto window = OpenWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // The focus may sit on a child of a control (the spin box's editor).
    auto focusedAmong = [&](std::initializer_list<QWidget*> controls) -> QWidget* {
        // Walks up from the focused widget, so the spin box's inner editor counts as the spin box.
        for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
            for (QWidget* control : controls)
                if (w == control)
                    return control;
        return nullptr;
    };
    // The order ends where it began. Tab from the log must move on to the address list rather than
    // be typed into it.
    const std::initializer_list<QWidget*> order = {
        window->ComboBox1, window->JvSpinEdit1, window->Button2,  window->CheckBox1,
        window->CheckBox2, window->Memo1,       window->ComboBox1};
    int step = 0;
    for (QWidget* expected : order) {
        ASSERT_EQ(focusedAmong(order), expected) << "step " << step;
        // Tab goes to whatever has focus, as a key press from a user would.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ++step;
    }
}

TEST_F(WindowTest, StartListensAndReportsDatagramsInThePacketView) {
    auto window = OpenWindow();
    const int port = FreeLoopbackPort();
    ListenOn(*window, port);
    ASSERT_TRUE(window->CheckBox1->isChecked());
    ASSERT_TRUE(errors.shown.empty()) << errors.shown.front().text.toStdString();
    EXPECT_EQ(PaneLines(*window), QStringList{kPacketHeader});
    EXPECT_FALSE(SettingsEnabled(*window));
    EXPECT_TRUE(window->Button2->isEnabled());
    // A second bind on the port fails, which shows the window holds it.
    EXPECT_FALSE(LoopbackPort(port).Bound()) << "the port is taken while listening";

    // Four header bytes with no records. The packet view reports version 9 and count 3 from them,
    // even with v9 decoding off.
    ASSERT_TRUE(LoopbackSender(port).Send({0x00, 0x09, 0x00, 0x03}));
    // A v5 datagram with no flows gives version 5 and count 0.
    ASSERT_TRUE(LoopbackSender(port).Send(V5Datagram(1000, {})));
    ASSERT_TRUE(WaitForLines(*window, 3));
    const QStringList lines = PaneLines(*window);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",9,3,127.0.0.1"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",5,0,127.0.0.1"))) << lines[2].toStdString();

    // Stopping unlocks the settings and keeps the log.
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(window->CheckBox1->isChecked());
    EXPECT_TRUE(SettingsEnabled(*window));
    EXPECT_EQ(PaneLines(*window), lines);
    // Binding the port now succeeds, so stopping released it.
    EXPECT_TRUE(LoopbackPort(port).Bound()) << "stopping releases the port";
    EXPECT_TRUE(errors.shown.empty());
}

// IPv6 entries follow the IPv4 ones; one chosen is listened on, its senders
// shown by their IPv6 text, and it is chosen again at the next show while it
// is listed.
TEST_F(WindowTest, AnIPv6AddressIsListenedOnAndChosenAgainByItsText) {
    // The test is skipped where no IPv6 loopback exists.
    if (!HasIPv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    const LocalAddressLookup withIPv6 = [] {
        return std::vector<std::string>{"127.0.0.1", "::1"};
    };
    const int port = FreeLoopbackPort();
    {
        auto window = OpenWindow(withIPv6);
        // The IPv6 entry comes after "Any" and the IPv4 entry, at index 2.
        ASSERT_EQ(window->ComboBox1->itemText(2), QStringLiteral("::1"));
        window->ComboBox1->setCurrentIndex(2);
        window->JvSpinEdit1->setValue(port);
        QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
        ASSERT_TRUE(window->CheckBox1->isChecked());
        ASSERT_TRUE(errors.shown.empty()) << errors.shown.front().text.toStdString();
        ASSERT_TRUE(LoopbackSender(port, LoopbackFamily::IPv6).Send(V5Datagram(1000, {})));
        ASSERT_TRUE(WaitForLines(*window, 2));
        // The sender is shown as ::1.
        EXPECT_TRUE(PaneLines(*window)[1].endsWith(QStringLiteral(",5,0,::1")))
            << PaneLines(*window)[1].toStdString();
        window->close();
    }
    // An IPv6 choice is written by its text, with the index written as -1.
    const LocalSettings written = ReadLocalSettings(settingsPath);
    EXPECT_EQ(written.bindip, -1);
    EXPECT_EQ(written.bindIPv6, "::1");
    // Listed in another place: still found by its text.
    auto again = OpenWindow([] {
        return std::vector<std::string>{"10.1.2.3", "127.0.0.1", "::1"};
    });
    // With the entries in a new order, ::1 is found again by its text.
    EXPECT_EQ(again->ComboBox1->currentText(), QStringLiteral("::1"));
    again->close();
    // No longer listed: nothing is chosen.
    auto gone = OpenWindow(LoopbackOnly);
    // When the remembered text is not listed, nothing is chosen.
    EXPECT_EQ(gone->ComboBox1->currentIndex(), -1);
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, DestroyedWhileAnExporterSendsItStopsTheListenerFirst) {
    auto window = OpenWindow();
    const int port = FreeLoopbackPort();
    ListenOn(*window, port, ReportView::Flow);
    ASSERT_TRUE(window->CheckBox1->isChecked());
    // Atomic, because the exporter thread reads it while the test thread sets it.
    std::atomic<bool> stopSending = false;
    std::thread exporter([port, &stopSending] {
        LoopbackSender sender(port);
        // 30 flow lines a datagram: sent faster than they are reported, so
        // that the listener is in the middle of a batch when the window goes.
        const std::vector<std::uint8_t> datagram = V5Datagram(
            1000000, std::vector<V5Flow>(30, {{10, 0, 0, 1}, 1025, {10, 0, 0, 2}, 80, 1500, 0, 0}));
        // Bounded: ends by itself even if the test never tells it to.
        for (int i = 0; i < 2'000'000 && !stopSending; ++i)
            sender.Send(datagram);
    });
    // Without a close event, as when the program ends some other way.
    const bool flowing = WaitForLines(*window, 300);
    // Destroying the window without a close must stop the listener first.
    window.reset();
    stopSending = true;
    // The sender stops only after the window is gone, so datagrams keep coming during the
    // destruction.
    exporter.join();
    ASSERT_TRUE(flowing);
    // Binding succeeds, so the listener let go of the port.
    EXPECT_TRUE(LoopbackPort(port).Bound()) << "the port was released";
}

TEST_F(WindowTest, FlowViewReportsEachRecordAndRestartBeginsAFreshLog) {
    auto window = OpenWindow();
    const int port = FreeLoopbackPort();
    ListenOn(*window, port, ReportView::Flow);
    ASSERT_TRUE(errors.shown.empty());
    EXPECT_EQ(PaneLines(*window), QStringList{kFlowHeader});

    // A size of 0xFFFFFFFF checks that the largest 32-bit value prints as unsigned.
    const std::vector<V5Flow> flows = {
        {{192, 168, 1, 10}, 1025, {10, 0, 0, 1}, 80, 0xFFFFFFFF, 400000, 900000},
        {{10, 1, 2, 3}, 53, {10, 9, 8, 7}, 5353, 1500, 950000, 990000}};
    ASSERT_TRUE(LoopbackSender(port).Send(V5Datagram(1000000, flows)));
    ASSERT_TRUE(WaitForLines(*window, 3));
    QStringList lines = PaneLines(*window);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",192.168.1.10:1025,10.0.0.1:80,4294967295")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",10.1.2.3:53,10.9.8.7:5353,1500")))
        << lines[2].toStdString();

    // Stop, switch to the packet view and start again: only the new header.
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    // The view can be switched only while stopped; the checkbox is set directly here.
    window->CheckBox2->setChecked(false);
    // Starting again clears the log and writes only the packet view's header.
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(window->CheckBox1->isChecked());
    EXPECT_EQ(PaneLines(*window), QStringList{kPacketHeader});
    ASSERT_TRUE(LoopbackSender(port).Send(V5Datagram(1000000, flows)));
    ASSERT_TRUE(WaitForLines(*window, 2));
    // In the packet view the same datagram gives one line: version 5, two records.
    EXPECT_TRUE(PaneLines(*window)[1].endsWith(QStringLiteral(",5,2,127.0.0.1")));
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, DecodeItemAddsV9RecordsToTheFlowViewAndIsRemembered) {
    const std::vector<Field> fields = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {1, 4}};
    const WireBytes v9 = ExportBuilder::V9(0, 0, 1)
                             .Template(256, fields)
                             .Data(256, {Record({Address("10.0.0.1"), Address("10.0.0.2"), Be(1, 2),
                                                 Be(2, 2), Be(3, 4)})})
                             .Build();
    const int port = FreeLoopbackPort();
    {
        auto window = OpenWindow();
        // trigger toggles the checkable item, here from off to on.
        window->DecodeV9Ipfix1->trigger();
        ASSERT_TRUE(window->DecodeV9Ipfix1->isChecked());
        ListenOn(*window, port, ReportView::Flow);
        ASSERT_TRUE(errors.shown.empty());
        ASSERT_TRUE(LoopbackSender(port).Send(v9));
        ASSERT_TRUE(WaitForLines(*window, 2));
        // Start and end stay empty because the template has no time fields. Address:port pairs and
        // the count follow.
        EXPECT_TRUE(PaneLines(*window)[1].endsWith(QStringLiteral(",,,10.0.0.1:1,10.0.0.2:2,3")))
            << PaneLines(*window)[1].toStdString();
        window->close();
    }
    // The ticked item is written to the settings on close.
    EXPECT_TRUE(ReadViewSettings(settingsPath).decodeV9Ipfix);

    // Shown again: ticked from the file. Cleared, v9 gives no line.
    auto window = OpenWindow();
    EXPECT_TRUE(window->DecodeV9Ipfix1->isChecked());
    // The item is ticked from the file, and this trigger clears it.
    window->DecodeV9Ipfix1->trigger();
    ListenOn(*window, port, ReportView::Flow);
    ASSERT_TRUE(LoopbackSender(port).Send(v9));
    ASSERT_TRUE(LoopbackSender(port).Send(V5Datagram(1000, {{}})));
    ASSERT_TRUE(WaitForLines(*window, 2));
    // A default v5 flow prints as zero addresses, ports and size.
    EXPECT_TRUE(PaneLines(*window)[1].endsWith(QStringLiteral(",0.0.0.0:0,0.0.0.0:0,0")))
        << PaneLines(*window)[1].toStdString();
    window->close();
    // The cleared item is written back on close.
    EXPECT_FALSE(ReadViewSettings(settingsPath).decodeV9Ipfix);
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, SflowItemAddsFlowSamplesToTheFlowViewAndIsRemembered) {
    SflowDatagramPlan plan;
    plan.samples = {SflowUdpSample(1, "10.0.0.1", "10.0.0.2", 5353, 53, 1000)};
    const WireBytes sflow = plan.Build();
    const int port = FreeLoopbackPort();
    {
        auto window = OpenWindow();
        EXPECT_EQ(window->DecodeSflow1->text(), QStringLiteral("Decode sFlow v5"));
        EXPECT_FALSE(window->DecodeSflow1->isChecked());
        window->DecodeSflow1->trigger();
        ListenOn(*window, port, ReportView::Flow);
        ASSERT_TRUE(errors.shown.empty());
        // The decode items are locked while listening, along with the address and port.
        EXPECT_FALSE(SettingsEnabled(*window)); // unchangeable while listening
        ASSERT_TRUE(LoopbackSender(port).Send(sflow));
        ASSERT_TRUE(WaitForLines(*window, 2));
        EXPECT_TRUE(
            PaneLines(*window)[1].endsWith(QStringLiteral(",10.0.0.1:5353,10.0.0.2:53,1000")))
            << PaneLines(*window)[1].toStdString();
        window->close();
    }
    EXPECT_TRUE(ReadViewSettings(settingsPath).decodeSflow);
    // The sFlow item is stored apart from the v9 and IPFIX item, which stays off.
    EXPECT_FALSE(ReadViewSettings(settingsPath).decodeV9Ipfix);

    // Shown again: ticked from the file. Cleared, the sFlow datagram gives no
    // flow line.
    auto window = OpenWindow();
    EXPECT_TRUE(window->DecodeSflow1->isChecked());
    window->DecodeSflow1->trigger();
    ListenOn(*window, port, ReportView::Flow);
    ASSERT_TRUE(LoopbackSender(port).Send(sflow));
    // As with v9, the v5 line following the sFlow datagram shows that the cleared item gave no
    // flow line.
    ASSERT_TRUE(LoopbackSender(port).Send(V5Datagram(1000, {{}})));
    ASSERT_TRUE(WaitForLines(*window, 2));
    EXPECT_TRUE(PaneLines(*window)[1].endsWith(QStringLiteral(",0.0.0.0:0,0.0.0.0:0,0")))
        << PaneLines(*window)[1].toStdString();
    window->close();
    EXPECT_FALSE(ReadViewSettings(settingsPath).decodeSflow);
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, PortInUseShowsTheErrorAndLeavesAFailedStartUntilUnticked) {
    auto holder = std::make_unique<LoopbackPort>();
    // The holder keeps the port bound, so the window's bind must fail.
    ASSERT_TRUE(holder->Bound());
    const int port = holder->Port();
    auto window = OpenWindow();

    // The first try goes through ListenOn; the second re-ticks with the same settings. Both must
    // fail the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 0)
            ListenOn(*window, port);
        else
            QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
        ASSERT_EQ(errors.shown.size(), 1u) << "attempt " << attempt;
        EXPECT_EQ(errors.shown[0].title, QStringLiteral("window_test"));
        EXPECT_EQ(errors.shown[0].text, kBindError);
        errors.shown.clear();

        // Failed start: still ticked, settings usable, the log holds the header.
        EXPECT_TRUE(window->CheckBox1->isChecked());
        EXPECT_TRUE(SettingsEnabled(*window));
        EXPECT_EQ(PaneLines(*window), QStringList{kPacketHeader});

        QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
        EXPECT_FALSE(window->CheckBox1->isChecked());
        EXPECT_TRUE(errors.shown.empty());
    }

    // Once the other program lets go of the port, the same settings listen.
    holder.reset();
    // The port is free now, so the same settings bind.
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_FALSE(SettingsEnabled(*window));
    EXPECT_FALSE(LoopbackPort(port).Bound());
}

// Reads a file's bytes. An open that fails gives a marker value, so a missing file never matches
// an expected content.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

TEST_F(WindowTest, SaveWritesThePaneThroughTheDialogAndCancelLeavesTheFileAlone) {
    auto window = OpenWindow();
    // The lines are appended with LF. The saved file must end each line with CR LF.
    window->Memo1->AppendLines("time,version,count,peer\n1/2/2024 10:00:00,5,1,10.0.0.1\n");
    // The chosen name has no extension. The dialog's only filter is for .txt, and ".txt" is added
    // to the name.
    const QString chosen = dir.filePath(QStringLiteral("capture")); // ".txt" is added

    QString offeredName = QStringLiteral("<not asked>");
    // The answer is set up before the click that opens the modal dialog.
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Textfiles (*.txt)")});
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // Type the name as a user would; the dialog's name box has the focus.
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(nameBox, nullptr);
        nameBox->setText(chosen);
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    // The save runs in the background, so the file is read only after it ends.
    ASSERT_TRUE(SaveEnds(window->saves()));
    const QString saved = chosen + QStringLiteral(".txt");
    EXPECT_EQ(FileBytes(saved),
              QByteArray("time,version,count,peer\r\n1/2/2024 10:00:00,5,1,10.0.0.1\r\n"));

    // Next time the dialog offers the last name; cancelling writes nothing.
    window->Memo1->AppendLines("changed\n");
    // The second dialog is cancelled. Its first selected file is the name it offered, and the
    // log's new line must not reach the file.
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        offeredName = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    ASSERT_TRUE(SaveEnds(window->saves()));
    EXPECT_EQ(offeredName, saved);
    EXPECT_EQ(FileBytes(saved),
              QByteArray("time,version,count,peer\r\n1/2/2024 10:00:00,5,1,10.0.0.1\r\n"));
    EXPECT_TRUE(errors.shown.empty());
}

// A name typed and then cancelled is not offered again: the dialog starts
// empty until a name is chosen, and then with the name chosen last.
TEST_F(WindowTest, TheSaveDialogForgetsANameThatWasCancelled) {
    auto window = OpenWindow();
    window->Memo1->AppendLines("line\n");
    // Opens the dialog, types a name, then saves or cancels. It returns what the name box held
    // when the dialog opened.
    auto openTypeAnd = [&](const QString& typed, bool save) {
        QString offered = QStringLiteral("<not asked>");
        AnswerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(nameBox, nullptr);
            offered = nameBox->text();
            nameBox->setText(typed);
            if (save)
                static_cast<QDialog*>(dialog)->accept();
            else
                dialog->reject();
        });
        QTest::mouseClick(window->Button2, Qt::LeftButton);
        EXPECT_TRUE(SaveEnds(window->saves()));
        return offered;
    };
    const QString chosen = dir.filePath(QStringLiteral("chosen.txt"));

    // Nothing has been saved yet, so the dialog opens empty.
    EXPECT_EQ(openTypeAnd(QStringLiteral("cancelled.txt"), false), QString());
    // The cancelled name is not offered, so the box is still empty.
    EXPECT_EQ(openTypeAnd(chosen, true), QString());
    // After a save, the name box offers only the file name, without the folder.
    EXPECT_EQ(openTypeAnd(QStringLiteral("cancelled too.txt"), false),
              QStringLiteral("chosen.txt"));
    // A later cancel keeps the name chosen last.
    EXPECT_EQ(openTypeAnd(QStringLiteral("cancelled again.txt"), false),
              QStringLiteral("chosen.txt"));
    EXPECT_TRUE(QFileInfo::exists(chosen));
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, TheSaveDialogStaysOpenForANameInAFolderThatDoesNotExist) {
    auto window = OpenWindow();
    window->Memo1->AppendLines("line\n");
    // The folder does not exist. The "<b>" in the name checks that the warning shows it as plain
    // text, not as markup.
    const QString missing = dir.filePath(QStringLiteral("no such folder/<b>log.txt"));
    bool warned = false;
    bool stayedOpen = false;
    AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(missing);
        // Accepting the bad name opens a warning box, answered by this nested handler.
        AnswerNextModal([&](QWidget* warning) {
            auto* box = qobject_cast<QMessageBox*>(warning);
            warned = box != nullptr && box->textFormat() == Qt::PlainText &&
                     box->text().contains(QStringLiteral("<b>log.txt"));
            warning->close();
        });
        // After the warning, the dialog must still be open. The test then cancels it, so no save
        // starts.
        static_cast<QDialog*>(dialog)->accept();
        stayedOpen = dialog->isVisible();
        dialog->reject();
    });
    QTest::mouseClick(window->Button2, Qt::LeftButton);
    ASSERT_TRUE(SaveEnds(window->saves()));
    EXPECT_TRUE(warned);
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, ExitWhileListeningReleasesThePortAndWritesTheSettings) {
    auto window = OpenWindow();
    const int port = FreeLoopbackPort();
    ListenOn(*window, port);
    ASSERT_TRUE(errors.shown.empty());
    ASSERT_FALSE(LoopbackPort(port).Bound());

    // Exit hides the window, releases the port and writes the port and address index.
    window->Exit1->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(LoopbackPort(port).Bound());
    const LocalSettings written = ReadLocalSettings(settingsPath);
    EXPECT_EQ(written.port, port);
    EXPECT_EQ(written.bindip, 1);
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, SettingsSurviveACloseAndTheNextShow) {
    {
        auto first = OpenWindow();
        // With no settings file yet, the defaults apply.
        EXPECT_EQ(first->JvSpinEdit1->value(), 2048); // no file yet
        EXPECT_EQ(first->ComboBox1->currentIndex(), 0);
        first->JvSpinEdit1->setValue(5000);
        first->ComboBox1->setCurrentIndex(1);
        // Closing writes the settings, which the next window reads.
        first->close();
    }
    const LocalSettings written = ReadLocalSettings(settingsPath);
    EXPECT_EQ(written.port, 5000);
    EXPECT_EQ(written.bindip, 1);

    auto second = OpenWindow();
    EXPECT_EQ(second->JvSpinEdit1->value(), 5000);
    EXPECT_EQ(second->ComboBox1->currentIndex(), 1);
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, AnIndexBeyondTheListSelectsNothingAndIsWrittenBackAsMinusOne) {
    // Writes port -7 and address index 5. The list has only two entries, so 5 is beyond the end.
    WriteLocalSettings(settingsPath, -7, 5);
    auto window = OpenWindow();
    // The port is taken as written, even when negative.
    EXPECT_EQ(window->JvSpinEdit1->value(), -7);
    EXPECT_EQ(window->ComboBox1->currentIndex(), -1);
    window->close();
    const LocalSettings written = ReadLocalSettings(settingsPath);
    EXPECT_EQ(written.port, -7);
    // Nothing was chosen, so the index is written back as -1.
    EXPECT_EQ(written.bindip, -1);
}

TEST_F(WindowTest, ThePortIsWrittenAsAWholeNumberWithinThirtyTwoBits) {
    struct Case {
        const char* typed;
        std::int32_t written;
    };
    // The group separator is dropped, values past 32 bits are held at the int32 limits, and a lone
    // minus sign gives 0.
    for (const Case& c : {Case{"70,000", 70000}, Case{"99999999999", 2147483647},
                          Case{"-99999999999", -2147483647 - 1}, Case{"-", 0}}) {
        auto window = OpenWindow();
        // Sets the C locale so that "," is read as the group separator on any machine.
        window->JvSpinEdit1->setLocale(QLocale::c());
        // Selects the old value so that the typed text replaces it. Each window starts from the
        // port the previous pass wrote.
        window->JvSpinEdit1->selectAll();
        QTest::keyClicks(window->JvSpinEdit1, QString::fromLatin1(c.typed));
        window->close();
        EXPECT_EQ(ReadLocalSettings(settingsPath).port, c.written) << c.typed;
    }
}

TEST_F(WindowTest, UnwritableSettingsShowTheErrorStopTheReceiverAndStillClose) {
    // The settings path is in a folder that does not exist, so writing on close fails.
    settingsPath = dir.filePath(QStringLiteral("no such folder/halvoren.ini"));
    auto window = OpenWindow();
    const int port = FreeLoopbackPort();
    ListenOn(*window, port);
    ASSERT_TRUE(errors.shown.empty());

    window->close();
    ASSERT_EQ(errors.shown.size(), 1u);
    // The error names the path and adds a full stop.
    EXPECT_EQ(errors.shown[0].text, QStringLiteral("Unable to write to ") + settingsPath + u'.');
    EXPECT_FALSE(window->isVisible());
    // Even though the settings could not be written, the window closed and the port was released.
    EXPECT_TRUE(LoopbackPort(port).Bound());
}

TEST_F(WindowTest, UnresolvableHostNameShowsTheErrorAndLeavesTheListEmpty) {
    // The address lookup throws, as when the host name cannot be resolved.
    auto window = OpenWindow([]() -> std::vector<std::string> {
        throw std::runtime_error("Cannot resolve the host name \"box\": Name or service not known");
    });
    ASSERT_EQ(errors.shown.size(), 1u);
    // The exception's text is shown with a full stop added.
    EXPECT_EQ(errors.shown[0].text,
              QStringLiteral("Cannot resolve the host name \"box\": Name or service not known."));
    // Even "Any" is missing, so the list is empty.
    EXPECT_EQ(window->ComboBox1->count(), 0);

    // With nothing selected, starting listens on every address.
    errors.shown.clear();
    const int port = FreeLoopbackPort();
    window->JvSpinEdit1->setValue(port);
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(errors.shown.empty());
    // The bind succeeded on every address, so a second bind on the loopback port fails.
    EXPECT_FALSE(LoopbackPort(port).Bound());
}

TEST_F(WindowTest, AboutShowsTheVersionMakerAndAddress) {
    auto window = OpenWindow();
    ShownMessageBox shown;
    AnswerNextMessageBox(shown);
    window->About1->trigger();
    EXPECT_EQ(shown.title, QStringLiteral("Information"));
    EXPECT_EQ(shown.icon, QMessageBox::Information);
    const QStringList lines = shown.text.split(u'\n');
    // The about text has three lines: name and version, a non-empty second line, and an https
    // link.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Trevanix 1.1"));
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_TRUE(QUrl(lines[2]).isValid() && lines[2].startsWith(QStringLiteral("https://")));
}

TEST_F(WindowTest, BannerOpensTheMakersPageAndItsCloseButtonHidesIt) {
    auto window = OpenWindow();
    ASSERT_FALSE(window->AdvPicture4->pixmap().isNull());
    // The banner picture is 468 by 60.
    EXPECT_EQ(window->AdvPicture4->pixmap().size(), QSize(468, 60));
    EXPECT_EQ(window->AdvPicture4->cursor().shape(), Qt::PointingHandCursor);
    // The picture fills the panel below a 20-pixel strip.
    EXPECT_EQ(window->AdvPicture4->geometry(),
              QRect(0, 20, window->AdvPanel2->width(), window->AdvPanel2->height() - 20));

    QTest::mouseClick(window->AdvPicture4, Qt::LeftButton);
    ASSERT_EQ(pages.opened.size(), 1u);
    // Clicking opens a web page whose Ref query value is checked.
    EXPECT_EQ(QUrlQuery(pages.opened[0]).queryItemValue(QStringLiteral("Ref")),
              QStringLiteral("Trevanix"));

    const int logHeight = window->Memo1->height();
    QTest::mouseClick(window->AdvPanel2->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window->AdvPanel2->isVisible());
    // The log takes the banner's 88 pixels. The wait is needed because the layout settles after
    // the click returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->Memo1->height() == logHeight + 88; }, 10000));
}

// What a screen reader finds: every control it can act on or read has a
// name, the banner's sign and picture included.
TEST_F(WindowTest, EveryControlHasAnAccessibleName) {
    auto window = OpenWindow();
    QMap<QString, QAccessible::Role> named;
    QStringList unnamed;
    // The roles a user can act on or read. Only nodes with these roles must have a name.
    const QSet<QAccessible::Role> kControls = {
        QAccessible::PushButton, QAccessible::CheckBox,     QAccessible::ComboBox,
        QAccessible::SpinBox,    QAccessible::EditableText, QAccessible::Graphic,
        QAccessible::MenuItem,   QAccessible::ButtonMenu,   QAccessible::Link};
    // A std::function lets the lambda call itself for each child.
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        if (kControls.contains(node->role())) {
            const QString name = node->text(QAccessible::Name);
            if (name.isEmpty())
                unnamed << QStringLiteral("%1 (%2)").arg(
                    node->object() ? node->object()->objectName() : QString(),
                    QString::number(node->role()));
            else
                named.insert(name, node->role());
        }
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(window.get()));

    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(u',').toStdString();
    // The address list is named by its current item and the spin box by its label. Other controls
    // use their own text.
    const QMap<QString, QAccessible::Role> kExpected = {
        {QStringLiteral("Log"), QAccessible::EditableText},
        {QStringLiteral("Close"), QAccessible::PushButton},
        {QStringLiteral("Sponsor"), QAccessible::Graphic},
        {QStringLiteral("Save Log to File"), QAccessible::PushButton},
        {QStringLiteral("Start Netflow Connector"), QAccessible::CheckBox},
        {QStringLiteral("Show Flow Data instead of Packet Data"), QAccessible::CheckBox},
        {QStringLiteral("Any"), QAccessible::ComboBox},
        {QStringLiteral("Port:"), QAccessible::SpinBox}};
    for (auto it = kExpected.begin(); it != kExpected.end(); ++it)
        EXPECT_EQ(named.value(it.key(), QAccessible::NoRole), it.value()) << it.key().toStdString();

    // On Linux a list is named by its current item and labelled by a relation
    // (to its label and to its group box).
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window->ComboBox1);
    QStringList labels;
    // The address list's labels come from its label relations, one of which must be "IP:".
    for (const auto& label : list->relations(QAccessible::Label))
        labels << label.first->text(QAccessible::Name);
    EXPECT_TRUE(labels.contains(QStringLiteral("IP:"))) << labels.join(u',').toStdString();
}

} // namespace

namespace {

TEST_F(WindowTest, ASpillFailureIsShownOnceTheAppendHasFinished) {
    auto window = OpenWindow();
    // The failure is emitted directly, as the log would from inside an append.
    emit window->Memo1->spillFailed(QStringLiteral("No space left on device"));
    // No box is shown while the signal is being emitted.
    EXPECT_TRUE(errors.shown.empty()) << "not from inside the append";
    // The box is shown only when queued events are processed.
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.shown.size(), 1u);
    // The device error is quoted, followed by a sentence saying that the log stays in memory.
    EXPECT_EQ(errors.shown[0].text,
              QStringLiteral("Cannot write the log's overflow file: No space left on device. The "
                             "log is kept in memory from now on and no line is lost."));
}

} // namespace
