// Saving the log where it cannot be saved: the error names the failure, and
// nothing else is lost or replaced.
#include "devicenode.h"
#include "report/logfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

const QString kPane = QStringLiteral("time,version,count,peer\n2023-11-14 22:13:20,5,1,10.0.0.1");

std::string SaveError(const QString& path) {
    try {
        SaveLogFile(path, kPane);
    } catch (const LogSaveError& error) {
        return error.what();
    }
    return "(saved)";
}

TEST(SaveFailure, VanishedFolderGivesTheCreateErrorAndLeavesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/log.txt");
    ASSERT_TRUE(QDir(folder).removeRecursively());

    EXPECT_EQ(SaveError(path),
              "Cannot create file \"" + path.toStdString() + "\". No such file or directory");
    EXPECT_FALSE(QDir(folder).exists());
}

TEST(SaveFailure, FullDeviceGivesTheWriteErrorAndStaysADevice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString full = dir.filePath(QStringLiteral("full"));
    const QString null = dir.filePath(QStringLiteral("null"));
    if (!MakeDeviceNode(full, Device::Full) || !MakeDeviceNode(null, Device::Null))
        GTEST_SKIP() << "may not create device nodes";

    EXPECT_EQ(SaveError(full), "Stream write error");
    EXPECT_TRUE(IsCharacterDevice(full));
    // A device that takes everything is a successful save, and stays a device.
    EXPECT_EQ(SaveError(null), "(saved)");
    EXPECT_TRUE(IsCharacterDevice(null));
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("full"), QStringLiteral("null")}));
}

} // namespace
