// The main window driven as a user would: clicks, menu, dialogs, datagrams on
// 127.0.0.1, and the settings file in a temporary folder.
#include "interceptors.h"
#include "loopback.h"

#include "main/bannerpanel.h"
#include "main/clickablepicture.h"
#include "main/logpane.h"
#include "main/main.h"
#include "main/savelogdialog.h"
#include "main/wholenumberspinbox.h"
#include "settings/settingsfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

const QString kPacketHeader = QStringLiteral("time,version,count,peer");
const QString kFlowHeader = QStringLiteral("time,start,end,source,destination,size");
const QString kBindError =
    QStringLiteral("Could not bind socket. Address and port are already in use.");

std::vector<std::string> LoopbackOnly() {
    return {"127.0.0.1"};
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settingsPath = dir.filePath(QStringLiteral("halvoren.ini"));
    }

    std::unique_ptr<TForm1> OpenWindow(LocalAddressLookup lookup = LoopbackOnly) {
        auto window = std::make_unique<TForm1>(settingsPath, std::move(lookup));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    static QStringList PaneLines(const TForm1& window) {
        return window.Memo1->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    }

    static bool WaitForLines(const TForm1& window, qsizetype count) {
        return QTest::qWaitFor([&] { return PaneLines(window).size() >= count; }, 5000);
    }

    static void ListenOn(TForm1& window, int port, ReportView view = ReportView::Packet) {
        window.ComboBox1->setCurrentIndex(1); // 127.0.0.1
        window.JvSpinEdit1->setValue(port);
        window.CheckBox2->setChecked(view == ReportView::Flow);
        QTest::mouseClick(window.CheckBox1, Qt::LeftButton);
    }

    static bool SettingsEnabled(const TForm1& window) {
        const bool combo = window.ComboBox1->isEnabled();
        EXPECT_EQ(window.JvSpinEdit1->isEnabled(), combo);
        EXPECT_EQ(window.CheckBox2->isEnabled(), combo);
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
    EXPECT_EQ(window->size(), QSize(503, 400));
    EXPECT_EQ(window->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(window->font().pointSize(), 8);

    struct Placed {
        const char* name;
        QRect geometry;
    };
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
                             "SaveDialog1", "MainMenu1", "File1", "Exit1", "Help1", "About1"})
        EXPECT_NE(window->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;

    EXPECT_EQ(window->GroupBox3->title(), QStringLiteral("Local Netflow Connector Settings:"));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("IP:"));
    EXPECT_EQ(window->Label3->text(), QStringLiteral("Port:"));
    EXPECT_EQ(window->Button2->text(), QStringLiteral("Save Log to File"));
    EXPECT_EQ(window->CheckBox1->text(), QStringLiteral("Start Netflow Connector"));
    EXPECT_EQ(window->CheckBox2->text(), QStringLiteral("Show Flow Data instead of Packet Data"));
    EXPECT_EQ(window->File1->title(), QStringLiteral("File"));
    EXPECT_EQ(window->Exit1->text(), QStringLiteral("Exit"));
    EXPECT_EQ(window->Help1->title(), QStringLiteral("Help"));
    EXPECT_EQ(window->About1->text(), QStringLiteral("About"));
    EXPECT_TRUE(window->GroupBox3->font().bold());
    EXPECT_TRUE(window->CheckBox1->font().bold());
    EXPECT_FALSE(window->Label4->font().bold());
    EXPECT_FALSE(window->ComboBox1->font().bold());
    EXPECT_FALSE(window->JvSpinEdit1->font().bold());

    // The panels take the full width; the log fills the space between them.
    const int width = window->centralWidget()->width();
    EXPECT_EQ(window->Panel1->geometry(), QRect(0, 0, width, 89));
    EXPECT_EQ(window->AdvPanel2->width(), width);
    EXPECT_EQ(window->AdvPanel2->height(), 88);
    EXPECT_EQ(window->AdvPanel2->geometry().bottom(), window->centralWidget()->height() - 1);
    EXPECT_EQ(window->Memo1->geometry().top(), 89);
    EXPECT_EQ(window->Memo1->geometry().bottom() + 1, window->AdvPanel2->y());

    EXPECT_EQ(window->ComboBox1->count(), 2);
    EXPECT_EQ(window->ComboBox1->itemText(0), QStringLiteral("Any"));
    EXPECT_EQ(window->ComboBox1->itemText(1), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(window->ComboBox1->currentIndex(), 0);
    EXPECT_FALSE(window->ComboBox1->isEditable());
    EXPECT_EQ(window->JvSpinEdit1->value(), 2048);
    EXPECT_FALSE(window->CheckBox1->isChecked());
    EXPECT_FALSE(window->CheckBox2->isChecked());
    EXPECT_TRUE(window->Memo1->toPlainText().isEmpty());
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, CentredAndHeldWithinItsSizeLimits) {
    auto window = OpenWindow();
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE((window->frameGeometry().center() - screen.center()).manhattanLength(), 2);

    window->resize(800, 600);
    EXPECT_EQ(window->size(), QSize(800, 400));
    window->resize(300, 300);
    EXPECT_EQ(window->size(), QSize(500, 300));
}

TEST_F(WindowTest, TabVisitsTheControlsInOrderStartingAtTheAddressList) {
    auto window = OpenWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // The focus may sit on a child of a control (the spin box's editor).
    auto focusedAmong = [&](std::initializer_list<QWidget*> controls) -> QWidget* {
        for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
            for (QWidget* control : controls)
                if (w == control)
                    return control;
        return nullptr;
    };
    const std::initializer_list<QWidget*> order = {
        window->ComboBox1, window->JvSpinEdit1, window->Button2,  window->CheckBox1,
        window->CheckBox2, window->Memo1,       window->ComboBox1};
    int step = 0;
    for (QWidget* expected : order) {
        ASSERT_EQ(focusedAmong(order), expected) << "step " << step;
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
    EXPECT_FALSE(LoopbackPort(port).Bound()) << "the port is taken while listening";

    ASSERT_TRUE(SendToLoopback(port, {0x00, 0x09, 0x00, 0x03}));
    ASSERT_TRUE(SendToLoopback(port, V5Datagram(1000, {})));
    ASSERT_TRUE(WaitForLines(*window, 3));
    const QStringList lines = PaneLines(*window);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",9,3,127.0.0.1"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",5,0,127.0.0.1"))) << lines[2].toStdString();

    // Stopping unlocks the settings and keeps the log.
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(window->CheckBox1->isChecked());
    EXPECT_TRUE(SettingsEnabled(*window));
    EXPECT_EQ(PaneLines(*window), lines);
    EXPECT_TRUE(LoopbackPort(port).Bound()) << "stopping releases the port";
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, FlowViewReportsEachRecordAndRestartBeginsAFreshLog) {
    auto window = OpenWindow();
    const int port = FreeLoopbackPort();
    ListenOn(*window, port, ReportView::Flow);
    ASSERT_TRUE(errors.shown.empty());
    EXPECT_EQ(PaneLines(*window), QStringList{kFlowHeader});

    const std::vector<V5Flow> flows = {
        {{192, 168, 1, 10}, 1025, {10, 0, 0, 1}, 80, 0xFFFFFFFF, 400000, 900000},
        {{10, 1, 2, 3}, 53, {10, 9, 8, 7}, 5353, 1500, 950000, 990000}};
    ASSERT_TRUE(SendToLoopback(port, V5Datagram(1000000, flows)));
    ASSERT_TRUE(WaitForLines(*window, 3));
    QStringList lines = PaneLines(*window);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",192.168.1.10:1025,10.0.0.1:80,4294967295")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(",10.1.2.3:53,10.9.8.7:5353,1500")))
        << lines[2].toStdString();

    // Stop, switch to the packet view and start again: only the new header.
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    window->CheckBox2->setChecked(false);
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(window->CheckBox1->isChecked());
    EXPECT_EQ(PaneLines(*window), QStringList{kPacketHeader});
    ASSERT_TRUE(SendToLoopback(port, V5Datagram(1000000, flows)));
    ASSERT_TRUE(WaitForLines(*window, 2));
    EXPECT_TRUE(PaneLines(*window)[1].endsWith(QStringLiteral(",5,2,127.0.0.1")));
    EXPECT_TRUE(errors.shown.empty());
}

TEST_F(WindowTest, PortInUseShowsTheErrorAndLeavesAFailedStartUntilUnticked) {
    auto holder = std::make_unique<LoopbackPort>();
    ASSERT_TRUE(holder->Bound());
    const int port = holder->Port();
    auto window = OpenWindow();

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
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_FALSE(SettingsEnabled(*window));
    EXPECT_FALSE(LoopbackPort(port).Bound());
}

} // namespace
