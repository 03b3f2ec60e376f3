// The Exporters window: opened from the main window's View menu while
// listening, and its Copy and Save as CSV.
#include "collector/linedelivery.h"
#include "exporters/exportertable.h"
#include "interceptors.h"
#include "support/datagrambuilder.h"
#include "support/loopback.h"

#include "findings/findingtext.h"
#include "main/exporterswindow.h"
#include "main/exportertablemodel.h"
#include "main/main.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "main/wholenumberspinbox.h"

namespace {

QString Cell(const ExportersWindow& window, int row, ExporterColumn column) {
    const QAbstractItemModel* model = window.Table->model();
    return model->data(model->index(row, static_cast<int>(column))).toString();
}

TEST(ExportersWindow, OpensFromTheViewMenuAndShowsEachStreamWhileListening) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TForm1 form(dir.filePath(QStringLiteral("halvoren.ini")),
                [] { return std::vector<std::string>{"127.0.0.1"}; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.View1->title(), QStringLiteral("View"));
    EXPECT_EQ(form.View1->objectName(), QStringLiteral("View1"));
    EXPECT_EQ(form.Exporters1->text(), QStringLiteral("Exporters..."));

    const int port = FreeLoopbackPort();
    // The combo box index, the free port and then the check box click must come in this order; the
    // click is what puts the form into the listening state that the assertion checks.
    form.ComboBox1->setCurrentIndex(1);
    form.JvSpinEdit1->setValue(port);
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(form.CheckBox1->isChecked());

    // The window is found as a child of the form, so the menu must parent it to the form; that
    // parenting is also what lets closing the form hide it at the end.
    form.Exporters1->trigger();
    auto* window = form.findChild<ExportersWindow*>();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Exporters"));
    EXPECT_FALSE(window->isModal());
    // Unequal minimum and maximum sizes are taken as proof that the window can be resized.
    EXPECT_NE(window->minimumSize(), window->maximumSize()) << "resizable";
    // Each listed control must carry a non-empty accessible name; the object name in the failure
    // message tells which one lacks it.
    for (QWidget* control : std::initializer_list<QWidget*>{
             window->Table, window->ThisComputerLabel, window->CopyButton, window->SaveCsvButton})
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
    QStringList titles;
    for (int c = 0; c < kExporterColumns; ++c)
        titles << window->Table->model()->headerData(c, Qt::Horizontal).toString();
    // The header texts for all kExporterColumns columns must appear in exactly this order; joining
    // them with '|' makes one mismatch show the whole row.
    EXPECT_EQ(titles.join(u'|'), QStringLiteral("Exporter|Version|Stream|Datagrams|Records|"
                                                "Records/s|Missed|Agent drops|Out of order|"
                                                "Restarts|"
                                                "Clock offset|Sampling|Malformed|Last seen"));

    // One exporter: both datagrams from the same socket.
    LoopbackSender exporter(port);
    // Count 30 with engine id 2 makes a first datagram that covers 30 flows, so the next one is
    // expected at sequence 30.
    V5 datagram;
    datagram.count = 30;
    datagram.engineId = 2;
    ASSERT_TRUE(exporter.Send(datagram.Build()));
    datagram.sequence = 60; // 30 flows never sent
    // Sending sequence 60 instead leaves a gap of 60 - 30 = 30 flows, which the Missed column must
    // show as "30 flows".
    ASSERT_TRUE(exporter.Send(datagram.Build()));
    // Datagrams arrive asynchronously, so this polls for up to 5000 ms until both datagrams are
    // counted on one row; two rows would mean the same socket and engine were not folded into one
    // stream.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window->Table->model()->rowCount() == 1 &&
                   Cell(*window, 0, ExporterColumn::Datagrams) == QStringLiteral("2");
        },
        5000));
    // Only the address prefix is checked because the system picks the sender's source port.
    EXPECT_TRUE(Cell(*window, 0, ExporterColumn::Exporter).startsWith(u"127.0.0.1:"));
    EXPECT_EQ(Cell(*window, 0, ExporterColumn::Stream), QStringLiteral("engine 0/2"));
    EXPECT_EQ(Cell(*window, 0, ExporterColumn::Missed), QStringLiteral("30 flows"));
    // With no drops or errors every counter reads 0; the peak of waiting lines varies from run to
    // run, so only the fixed text around it and the bound at the end, kDefaultBoundBytes shown in
    // KiB, are matched.
    EXPECT_TRUE(window->ThisComputerLabel->text().contains(u"0 datagrams dropped"));
    EXPECT_TRUE(window->ThisComputerLabel->text().contains(
        u"; report failures 0, receive errors 0, oversize datagrams 0, spill read failures 0; "
        u"lines waiting for the window at most "))
        << window->ThisComputerLabel->text().toStdString();
    EXPECT_TRUE(window->ThisComputerLabel->text().endsWith(
        QStringLiteral(" of %1 KiB").arg(LineDelivery::kDefaultBoundBytes / 1024)))
        << window->ThisComputerLabel->text().toStdString();

    // Closing hides the window; the menu brings the same one back.
    window->close();
    // Triggering the menu again must show the same hidden window rather than build a second one,
    // so exactly one ExportersWindow child may exist.
    form.Exporters1->trigger();
    EXPECT_EQ(form.findChildren<ExportersWindow*>().size(), 1);
    EXPECT_TRUE(window->isVisible());
    // Closing the main window takes the Exporters window along.
    form.close();
    EXPECT_FALSE(window->isVisible());
}

// Builds fixed figures without any network: two streams that differ only in port, 2055 and 2056,
// with three datagrams each and the sampling field from the comment below, plus This computer
// counters that the next test checks word for word.
ExportersFigures TwoStreams() {
    ExportersFigures figures;
    StreamFigures s;
    s.key = {"192.0.2.1", 2055, 5, true, 0};
    s.unit = SequenceUnit::Flows;
    s.datagrams = 3;
    s.sampling.v5Field = 0x8000 | 10; // random, 1 in 10
    s.lastSeenMs = 0;
    figures.snapshot.streams = {s, s};
    figures.snapshot.streams[1].key.port = 2056;
    figures.droppedDatagrams = 7;
    // 1 << 20 is 1048576 bytes, which the label shows as "receive buffer 1024 KiB".
    figures.receiveBufferBytes = 1 << 20;
    // In order, these four become report failures 1, receive errors 2, oversize datagrams 3 and
    // spill read failures 4 in the label.
    figures.health = {1, 2, 3, 4};
    // The bound, 32 << 20 bytes, shows as 32768 KiB, while the 1500-byte peak shows as "at most
    // 2", so the peak is rounded up to whole KiB (1500 / 1024 is about 1.46).
    figures.backlog = {.peakBytes = 1500, .boundBytes = 32 << 20};
    return figures;
}

TEST(ExportersWindow, CopiesAndSavesTheTableAsCsvAndReportsAFailedSave) {
    // The window takes the figures function directly and has no main window, so its label is
    // already filled when the constructor returns, before any event runs.
    ExportersWindow window(TwoStreams);
    EXPECT_EQ(window.ThisComputerLabel->text(),
              QStringLiteral("This computer: 7 datagrams dropped by our socket since start; "
                             "receive buffer 1024 KiB; report failures 1, receive errors 2, "
                             "oversize datagrams 3, spill read failures 4; lines waiting for "
                             "the window at most 2 of 32768 KiB"));
    window.CopyClick();
    const QString copied = QGuiApplication::clipboard()->text();
    const QStringList lines = copied.split(QStringLiteral("\r\n"));
    // Every row ends with CR LF, so splitting gives a header, two rows and an empty last piece.
    ASSERT_EQ(lines.size(), 4); // header, two rows, nothing after the last CR LF
    EXPECT_TRUE(lines[0].startsWith(u"Exporter,Version,Stream,"));
    // The row at index 2 is the stream on port 2056, so rows keep the snapshot's order.
    EXPECT_TRUE(lines[2].startsWith(u"192.0.2.1:2056,v5,engine 0/0,3,"));
    // The sampling text contains a comma, so its field must be wrapped in double quotes.
    EXPECT_TRUE(lines[2].contains(u",\"random, 1 in 10\","));
    EXPECT_TRUE(lines[3].isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("exporters.csv"));
    // The save ends asynchronously; SaveEnds waits until the save slot is no longer busy before
    // the file is read, and its bytes read as UTF-8 must equal the copied text exactly.
    window.SaveCsv(path);
    ASSERT_TRUE(SaveEnds(window.saves()));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), copied);

    ErrorBoxRecorder errors;
    // The directory "gone" does not exist, so the file cannot be created there.
    const QString missing = dir.filePath(QStringLiteral("gone/exporters.csv"));
    RunWithErrorBox([&] { window.SaveCsv(missing); });
    ASSERT_TRUE(SaveEnds(window.saves()));
    // Exactly one error box must be recorded, and the failed save must not leave a file behind.
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_TRUE(errors.shown[0].text.startsWith(u"Cannot create file"))
        << errors.shown[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(missing));
}

} // namespace

namespace {

TEST(ExportersWindow, ThisComputerLineShowsDatagramsNotKeptAndAFullDisk) {
    ExportersWindow window([] {
        ExportersFigures figures = TwoStreams();
        figures.notKept = 12;
        figures.keepingError = "No space left on device";
        return figures;
    });
    // The count of datagrams not kept and the keeping error are appended after the KiB part, at
    // the very end of the This computer line.
    EXPECT_TRUE(window.ThisComputerLabel->text().endsWith(
        u"KiB; 12 datagrams were not kept, keeping paused: No space left on device"))
        << window.ThisComputerLabel->text().toStdString();
}

// Adds one error finding on the first stream (port 2055); its figures 2000 and 1000 appear in the
// finding text as a start at 2000 ms and an end at 1000 ms.
ExportersFigures StreamsWithAFinding() {
    ExportersFigures figures = TwoStreams();
    Finding f;
    f.stream = figures.snapshot.streams[0].key;
    f.code = FindingCode::EndBeforeStart;
    f.severity = Severity::Error;
    f.count = 4;
    f.exampleDatagram = 9;
    f.exampleOffset = 52;
    f.figures = {2000, 1000, 0, 0};
    figures.findings = {f};
    return figures;
}

TEST(ExportersWindow, ShowsFindingsBelowTheStreamsWithTheirRfcAndInTheCsv) {
    ExportersWindow window(StreamsWithAFinding);
    EXPECT_EQ(window.FindingsTable->accessibleName(), QStringLiteral("Findings"));
    EXPECT_FALSE(window.Splitter->accessibleName().isEmpty());
    const QAbstractItemModel* model = window.FindingsTable->model();
    ASSERT_EQ(model->rowCount(), 1);
    // Reads row 0 of the findings model in the given role, display text by default.
    const auto cell = [&](FindingColumn c, int role = Qt::DisplayRole) {
        return model->data(model->index(0, static_cast<int>(c)), role).toString();
    };
    EXPECT_EQ(cell(FindingColumn::Code), QStringLiteral("end-before-start"));
    EXPECT_EQ(cell(FindingColumn::Severity), QStringLiteral("error"));
    EXPECT_EQ(cell(FindingColumn::Finding),
              QStringLiteral("a flow ends at uptime 1000 ms, before its start at 2000 ms"));
    EXPECT_EQ(cell(FindingColumn::Example), QStringLiteral("datagram 9, byte 52"));
    // The finding text's tooltip cites an RFC, and every findings header must have a non-empty
    // tooltip.
    EXPECT_TRUE(cell(FindingColumn::Finding, Qt::ToolTipRole).startsWith(u"RFC "));
    for (int c = 0; c < kFindingColumns; ++c)
        EXPECT_FALSE(model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty());

    window.CopyClick();
    const QStringList lines = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    // Header and two stream rows are pieces 0 to 2, the blank separator line is 3, the findings
    // header is 4, the finding is 5 and the empty tail is 6.
    ASSERT_EQ(lines.size(), 7); // streams, an empty line, findings
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_TRUE(lines[4].startsWith(u"Exporter,Stream,Severity,Code,Finding,"));
    // In the findings CSV the address carries the stream's port, and the Stream column joins the
    // version and engine as "v5 engine 0/0".
    EXPECT_TRUE(lines[5].startsWith(u"192.0.2.1:2055,v5 engine 0/0,error,end-before-start,"));
    EXPECT_TRUE(lines[6].isEmpty());
}

} // namespace
