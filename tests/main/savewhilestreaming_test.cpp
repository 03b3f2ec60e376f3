// Saving a large log while an exporter sends: the save runs on its own
// thread, the file holds exactly the lines there at the click, and every
// line sent meanwhile reaches the log. How long the window thread stalls is
// measured by the bench (save_stall_ms), not asserted here.
#include "interceptors.h"
#include "main/logpane.h"
#include "main/saveinprogress.h"
#include "main/tform1.h"
#include "main/wholenumberspinbox.h"
#include "report/compactbatch.h"
#include "report/logfile.h"
#include "support/datagrambuilder.h"
#include "support/loopback.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Large enough that the save lasts while many datagrams come, small enough
// for a sanitizer build; the bench saves ten million.
constexpr int kLogLines = 1'000'000;
constexpr int kBatchLines = 10'000;
constexpr int kMinDatagrams = 20;

class SaveWhileStreaming : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window = std::make_unique<TForm1>(dir.filePath(QStringLiteral("halvoren.ini")),
                                          [] { return std::vector<std::string>{"127.0.0.1"}; });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void Listen(int port) {
        window->ComboBox1->setCurrentIndex(1); // 127.0.0.1
        window->JvSpinEdit1->setValue(port);
        window->CheckBox2->setChecked(true); // the flow view: two lines a datagram
        QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
        ASSERT_TRUE(window->CheckBox1->isChecked());
    }

    // Lines as the listener makes them, appended in its batch sizes.
    void AppendLines(int count) {
        const auto format =
            std::make_shared<LineFormat>(DateTimeText(DateTimeSettings{}, QTimeZone::utc()));
        CompactBatch batch([] { return 1'700'000'000'000; }, format);
        for (int i = 0; i < count; ++i) {
            batch.AddLogLine("entry " + std::to_string(i) + ",10.0.0.1:2055");
            if ((i + 1) % kBatchLines == 0 || i + 1 == count)
                window->Memo1->AppendCompact(batch.Take());
        }
    }

    // Clicks "Save Log to File" and picks `path` as a user would.
    void ClickSave(const QString& path) {
        AnswerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
            static_cast<QDialog*>(dialog)->accept();
        });
        QTest::mouseClick(window->Button2, Qt::LeftButton);
    }

    std::size_t LogLines() const { return window->Memo1->store().LineCount(); }

    QTemporaryDir dir;
    ErrorBoxRecorder errors;
    std::unique_ptr<TForm1> window;
};

TEST_F(SaveWhileStreaming, TheFileHoldsTheLinesOfTheClickAndNoLineSentMeanwhileIsLost) {
    const int port = FreeLoopbackPort();
    Listen(port);
    AppendLines(kLogLines);
    const std::size_t atClick = LogLines(); // the header, the lines, the empty last line
    ASSERT_EQ(atClick, std::size_t(kLogLines) + 2);

    const QString path = dir.filePath(QStringLiteral("log.txt"));
    ClickSave(path);
    ASSERT_TRUE(window->saves().Busy()) << "the save goes on after the click";
    EXPECT_FALSE(window->Button2->isEnabled()) << "one save at a time";

    // The exporter sends one datagram at a time and waits for its lines, so
    // that the socket never overflows, for as long as the save lasts.
    LoopbackSender exporter(port);
    const std::vector<V5Flow> flows = {
        {{192, 168, 1, 10}, 1025, {10, 0, 0, 1}, 80, 1500, 400000, 900000},
        {{10, 1, 2, 3}, 53, {10, 9, 8, 7}, 5353, 60, 950000, 990000}};
    int sent = 0;
    int sentWhileSaving = 0;
    while (window->saves().Busy() || sent < kMinDatagrams) {
        const bool saving = window->saves().Busy();
        ASSERT_TRUE(exporter.Send(V5Datagram(1000000 + sent, flows)));
        ++sent;
        const std::size_t expected = atClick + 2 * std::size_t(sent);
        ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines() >= expected; }, 10000))
            << "datagram " << sent << " gave no lines";
        if (saving && window->saves().Busy())
            ++sentWhileSaving;
    }
    EXPECT_GT(sentWhileSaving, 0) << "lines came while the file was written";
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton); // stop: every line is in
    EXPECT_EQ(LogLines(), atClick + 2 * std::size_t(sent));
    EXPECT_TRUE(errors.shown.empty());
    EXPECT_TRUE(window->Button2->isEnabled());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const std::string_view text(bytes.constData(), std::size_t(bytes.size()));
    const LogStore& store = window->Memo1->store();
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); ++n) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string_view::npos) << "line " << n << " ends in CR LF";
        ASSERT_LT(n, atClick - 1) << "more lines than at the click";
        ASSERT_EQ(text.substr(at, end - at), store.Line(n)) << "line " << n;
        at = end + 2;
    }
    EXPECT_EQ(n, atClick - 1) << "the lines at the click, no more";
}

TEST_F(SaveWhileStreaming, TheProgressBoxIsNamedAndItsCancelKeepsThePreviousFile) {
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    {
        QFile previous(path);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write("previous\r\n");
    }
    // A save that lasts until it is cancelled.
    window->saves().Start(path, 10, SaveUnit::Lines, [&path](SaveProgress& progress) {
        SaveLogFile(path, [&progress](const std::function<void(std::string_view)>& piece) {
            piece("first\n");
            progress.Add(6, 1);
            while (!progress.CancelAsked())
                std::this_thread::yield();
            progress.Add(0);
        });
    });
    SaveInProgress* save = window->saves().Current();
    ASSERT_NE(save, nullptr);
    QProgressDialog* box = save->box();
    ASSERT_TRUE(QTest::qWaitFor([box] { return box->isVisible(); }, 10000));
    EXPECT_EQ(box->accessibleName(), QStringLiteral("Saving log.txt"));
    ASSERT_TRUE(
        QTest::qWaitFor([box] { return box->labelText().contains(u"1 of 10 lines"); }, 10000))
        << box->labelText().toStdString();
    auto* cancel = box->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(window->Button2->isEnabled());

    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(SaveEnds(window->saves()));
    EXPECT_TRUE(errors.shown.empty()) << "a cancel is no failure";
    EXPECT_TRUE(window->Button2->isEnabled());
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("previous\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("log*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("log.txt")});
}

TEST(SaveProgressText, SaysWhatIsDoneOfWhatAndTheRate) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(SaveProgressText("log.txt", 1200000, 5000000, SaveUnit::Lines, 96000000, 2.0),
              QStringLiteral("Saving log.txt: 1,200,000 of 5,000,000 lines, 96.0 MB at 48.0 MB/s"));
    EXPECT_EQ(SaveProgressText("a.pcap", 1, 0, SaveUnit::Datagrams, 1500, 0.05),
              QStringLiteral("Saving a.pcap: 1 datagram, 0.0 MB"));
    EXPECT_EQ(SaveProgressText("t.csv", 0, 3000000, SaveUnit::Bytes, 1500000, 0.5),
              QStringLiteral("Saving t.csv: 1.5 MB of 3.0 MB at 3.0 MB/s"));
    QLocale::setDefault(before);
}

} // namespace

// A new run clears the log and the kept datagrams: it waits for the save,
// whose file would otherwise get empty lines.
TEST_F(SaveWhileStreaming, ListeningOrOpeningACaptureWaitsForTheSaveToEnd) {
    AppendLines(100);
    const std::size_t before = LogLines();
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    window->saves().Start(path, 1, SaveUnit::Lines, [&path](SaveProgress& progress) {
        SaveLogFile(path, [&progress](const std::function<void(std::string_view)>&) {
            while (!progress.CancelAsked())
                std::this_thread::yield();
        });
    });
    ASSERT_TRUE(window->saves().Busy());

    window->ComboBox1->setCurrentIndex(1);
    window->JvSpinEdit1->setValue(FreeLoopbackPort());
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(window->CheckBox1->isChecked());
    EXPECT_EQ(LogLines(), before) << "the log the save reads stays as it was";
    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text,
              QStringLiteral("Wait for the save to end before listening again."));

    window->saves().Current()->Cancel();
    ASSERT_TRUE(SaveEnds(window->saves()));
    QTest::mouseClick(window->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(window->CheckBox1->isChecked());
    EXPECT_EQ(errors.shown.size(), 1u);
}
