// The window's File, "Open Capture..." and "Save Capture...": reading on the
// worker thread into the log, the error boxes, and saving what was kept.
#include "capture/capturereader.h"
#include "capture/pcapwriter.h"
#include "collector/capturereplay.h"
#include "interceptors.h"
#include "main/captureopening.h"
#include "main/captureportdialog.h"
#include "main/logpane.h"
#include "main/tform1.h"
#include "main/wholenumberspinbox.h"
#include "report/memorylog.h"
#include "support/loopback.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString DataFile(const char* name) {
    // Test captures live in the folder given by the TREVANIX_CAPTURE_TEST_DATA build definition.
    return QDir(QStringLiteral(TREVANIX_CAPTURE_TEST_DATA)).filePath(QString::fromLatin1(name));
}

// The lines the command line's and the window's common path gives, in the
// user's own date-time form, which the window uses too.
QStringList ReplayedLines(const QString& path, std::optional<std::uint16_t> port, ReportView view) {
    MemoryLog log;
    CollectorControl control(log);
    CaptureReader reader(path, port);
    // The replay must be started before ReplayCapture feeds datagrams and stopped after it, so
    // that every line is in the log before it is read.
    control.StartReplay(view);
    const std::atomic<bool> cancel{false};
    ReplayCapture(reader, control, cancel);
    control.Stop();
    QStringList lines;
    for (const std::string& line : log.Lines())
        lines << QString::fromStdString(line);
    return lines;
}

class CaptureWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<TForm1>(dir.filePath(QStringLiteral("halvoren.ini")),
                                          [] { return std::vector<std::string>{"127.0.0.1"}; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QStringList PaneLines() const {
        // Empty parts are skipped, so a trailing line break adds no line.
        return window->Memo1->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    }

    void Open(const char* name, std::optional<std::uint16_t> port) {
        // Errors come back as recorded error boxes rather than exceptions; reading runs on a
        // worker thread, so the test waits up to 10 s for it to end.
        RunWithErrorBox([&] { window->OpenCaptureFile(DataFile(name), port); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->IsOpeningCapture(); }, 10000));
    }

    // Emitting aboutToShow makes the window refresh the File menu's items, as it would when the
    // menu really opens.
    void ShowFileMenu() { emit window->File1->aboutToShow(); }

    QTemporaryDir dir;
    // Records each error box shown during the test instead of showing it.
    ErrorBoxRecorder errors;
    std::unique_ptr<TForm1> window;
};

TEST_F(CaptureWindowTest, OpensACaptureAsTheCommandLineReadsItAndSavesItAgain) {
    ShowFileMenu();
    // With nothing kept, the save item says so and stays disabled.
    EXPECT_EQ(window->SaveCapture1->text(), QStringLiteral("Save Capture... (nothing kept)"));
    EXPECT_FALSE(window->SaveCapture1->isEnabled());

    window->CheckBox2->setChecked(true); // the flow view
    Open("ethernet-vlan.pcap", std::nullopt);
    EXPECT_TRUE(errors.shown.empty());
    // The reference comes from the same replay path as the command line, with the flow view
    // selected in the window.
    const QStringList expected =
        ReplayedLines(DataFile("ethernet-vlan.pcap"), std::nullopt, ReportView::Flow);
    EXPECT_EQ(expected.size(), 4);
    EXPECT_EQ(PaneLines(), expected);
    EXPECT_TRUE(window->CheckBox1->isEnabled());

    ShowFileMenu();
    EXPECT_EQ(window->SaveCapture1->text(), QStringLiteral("Save Capture..."));
    EXPECT_TRUE(window->SaveCapture1->isEnabled());
    const QString saved = dir.filePath(QStringLiteral("saved.pcap"));
    window->SaveCaptureToFile(saved);
    // The saved file is read back only after SaveEnds reports on the window's saves.
    ASSERT_TRUE(SaveEnds(window->saves()));
    // Replaying the saved file must give the same lines, so saving keeps what the replay needs.
    EXPECT_EQ(ReplayedLines(saved, std::nullopt, ReportView::Flow), expected);

    // One port only.
    Open("ports-and-protocols.pcap", 9995);
    // Restricting the replay to port 9995 leaves two lines, the last being the one flow on that
    // port.
    EXPECT_EQ(PaneLines().size(), 2);
    EXPECT_TRUE(PaneLines().last().endsWith(QStringLiteral(",10.0.0.1:1000,10.0.1.1:53,100")));
}

TEST_F(CaptureWindowTest, BadFilesAndListeningGiveAnErrorBox) {
    // A capture cut short still reports how many packets it read before the error.
    Open("cut.pcap", std::nullopt);
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_TRUE(
        errors.shown[0].text.endsWith(QStringLiteral("cut.pcap\": cut short after 2 packets.")))
        << errors.shown[0].text.toStdString();
    // The lines read before the problem stay.
    EXPECT_EQ(PaneLines().size(), 3);

    // A file that is no capture leaves the log as it was.
    Open("text.pcap", std::nullopt);
    // A file that is not a capture at all is refused before any line is logged.
    ASSERT_EQ(errors.shown.size(), 2u);
    EXPECT_TRUE(errors.shown[1].text.endsWith(QStringLiteral("not a pcap or pcapng capture.")));
    EXPECT_EQ(PaneLines().size(), 3);

    Open("fragment-missing.pcap", std::nullopt);
    ASSERT_EQ(errors.shown.size(), 3u);
    EXPECT_EQ(errors.shown[2].text,
              QStringLiteral("Read the capture, but left out 1 fragmented datagram incomplete."));
    // A capture that opens cleanly replaces the log, leaving two lines.
    EXPECT_EQ(PaneLines().size(), 2);

    // Choosing an address, a free port and CheckBox1 starts listening, which disables the address
    // box.
    window->ComboBox1->setCurrentIndex(1);
    window->JvSpinEdit1->setValue(FreeLoopbackPort());
    window->CheckBox1->setChecked(true);
    ASSERT_FALSE(window->ComboBox1->isEnabled()); // listening
    ShowFileMenu();
    EXPECT_FALSE(window->OpenCapture1->isEnabled());
    // Opening is still refused when called directly while the menu item is disabled.
    Open("raw.pcap", std::nullopt);
    ASSERT_EQ(errors.shown.size(), 4u);
    EXPECT_EQ(errors.shown[3].text, QStringLiteral("Stop listening before opening a capture."));
    // Stopping listening makes the menu item available again.
    window->CheckBox1->setChecked(false);
    ShowFileMenu();
    EXPECT_TRUE(window->OpenCapture1->isEnabled());
}

TEST(CaptureOpening, CancelEndsTheReadingEarlyAndKeepsWhatWasRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("many.pcap"));
    constexpr int kDatagrams = 200'000;
    const std::vector<std::uint8_t> header(24, 0); // a v5 header with no records
    // 200,000 datagrams to port 2055 arriving 1 ns apart make the file long enough that a cancel
    // right after opening stops the reading partway.
    SaveCaptureFile(path, [&header](const auto& each) {
        CapturedDatagram datagram;
        datagram.ends.destinationPort = 2055;
        datagram.payload = header;
        for (int i = 0; i < kDatagrams; ++i) {
            datagram.arrivalNs = 1'700'000'000'000'000'000 + i;
            each(datagram);
        }
    });
    MemoryLog log;
    CollectorControl control(log);
    control.StartReplay(ReportView::Packet);
    CaptureOpening opening(std::make_unique<CaptureReader>(path), control);
    // Cancel comes right after construction; Wait blocks until the worker ends, and only then is
    // the replay stopped.
    opening.Cancel();
    opening.Wait();
    control.Stop();
    EXPECT_TRUE(opening.Done());
    EXPECT_TRUE(opening.Outcome().cancelled);
    const std::uint64_t read = opening.Outcome().counts.datagrams;
    EXPECT_GT(read, 0u);
    EXPECT_LT(read, std::uint64_t(kDatagrams));
    // The log holds exactly one line more than the datagrams counted, so no line is lost when
    // reading is cancelled.
    EXPECT_EQ(log.Lines().size(), read + 1); // every datagram read has its line
    // Since reading ended early, progress stays in [0, 1000).
    EXPECT_GE(opening.Permille(), 0);
    EXPECT_LT(opening.Permille(), 1000);
}

TEST(CapturePortDialog, OffersThePortBoxValueOrEveryPort) {
    CapturePortDialog dialog(2055);
    EXPECT_EQ(dialog.chosenPort(), std::optional<std::uint16_t>(2055));
    // Ticking the every-port box disables the port box and makes chosenPort empty.
    dialog.allPortsBox->setChecked(true);
    EXPECT_FALSE(dialog.portBox->isEnabled());
    EXPECT_EQ(dialog.chosenPort(), std::nullopt);
    EXPECT_FALSE(dialog.portBox->accessibleName().isEmpty());
}

} // namespace
