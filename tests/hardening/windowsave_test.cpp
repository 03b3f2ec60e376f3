// Saving from the window where the file cannot be written: the error box
// shows why, and the log pane keeps every line.
#include "devicenode.h"
#include "main/interceptors.h"
#include "main/logpane.h"
#include "main/main.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The pane's contents before each save. Each test checks that the failed save leaves exactly these
// lines.
const QString kLines = QStringLiteral("time,version,count,peer\n"
                                      "2023-11-14 22:13:20,5,1,10.0.0.1\n"
                                      "2023-11-14 22:13:21,9,3,10.0.0.2\n");

std::vector<std::string> NoAddresses() {
    return {};
}

// Each test gets a fresh temporary folder holding the window's settings file, a shown and exposed
// window that already holds kLines, and a recorder of the error boxes shown.
class WindowSave : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        window =
            std::make_unique<TForm1>(dir.filePath(QStringLiteral("halvoren.ini")), NoAddresses);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->Memo1->AppendLines(kLines.toStdString());
        ASSERT_EQ(window->Memo1->toPlainText(), kLines);
    }

    // Clicks the save button and picks `path`; `meanwhile` runs once the
    // dialog has taken the name and before the log is written.
    void SaveAs(const QString& path, std::function<void()> meanwhile = {}) {
        // Captures by reference and runs while the click below is still in progress, which keeps
        // `path` and `meanwhile` alive.
        AnswerNextModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            // Typed into the name box, as a user would.
            auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(nameBox, nullptr);
            nameBox->setText(path);
            // Accepting before `meanwhile` runs means the name is already chosen. A change to the
            // file system then hits only the write.
            static_cast<QDialog*>(dialog)->accept();
            if (meanwhile)
                meanwhile();
        });
        QTest::mouseClick(window->Button2, Qt::LeftButton);
        ASSERT_TRUE(SaveEnds(window->saves()));
    }

    QTemporaryDir dir;
    ErrorBoxRecorder errors;
    std::unique_ptr<TForm1> window;
};

// The folder exists while the dialog checks the name and is gone when the file is created, so
// opening the file fails.
TEST_F(WindowSave, FolderThatVanishesShowsTheErrorAndKeepsTheLog) {
    const QString folder = dir.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/log.txt");
    SaveAs(path, [&] { QDir(folder).removeRecursively(); });

    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text,
              QStringLiteral("Cannot create file \"%1\". No such file or directory.").arg(path));
    EXPECT_EQ(window->Memo1->toPlainText(), kLines);
    EXPECT_FALSE(QDir(folder).exists());
}

TEST_F(WindowSave, FullDeviceShowsTheWriteErrorAndKeepsTheLog) {
    const QString full = dir.filePath(QStringLiteral("full.txt"));
    // Creating device nodes needs rights that the test may lack. The test is skipped, not failed,
    // when that happens.
    if (!MakeDeviceNode(full, Device::Full))
        GTEST_SKIP() << "may not create device nodes";
    // Writing to the full device fails at write time, not at open. So this is the write error,
    // where the other test gets the create error.
    SaveAs(full);

    ASSERT_EQ(errors.shown.size(), 1u);
    EXPECT_EQ(errors.shown[0].text, QStringLiteral("Stream write error."));
    EXPECT_EQ(window->Memo1->toPlainText(), kLines);
    // The save must not have replaced the device node with a regular file.
    EXPECT_TRUE(IsCharacterDevice(full));
}

} // namespace
