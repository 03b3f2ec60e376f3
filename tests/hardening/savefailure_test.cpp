// Saving the log where it cannot be saved: the error names the failure, and
// nothing else is lost or replaced.
#include "devicenode.h"
#include "report/logfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Saves in a child process with the rights of an ordinary user: root may
// create files in any folder, so as root the child becomes "nobody". Returns
// the child's exit code: 0 saved, 1 a LogSaveError, 2 could not drop rights.
int SaveAsOrdinaryUser(const QString& path) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
            const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
            if (setgid(gid) != 0 || setuid(uid) != 0)
                _exit(2);
        }
        try {
            SaveLogFile(path, kPane);
        } catch (const LogSaveError&) {
            _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A writable file in a folder where the user may not create files: there is
// no room for a temporary file beside it, so the file is written in place.
// A new file there cannot be created at all.
TEST(SaveFailure, AWritableFileInAFolderClosedToNewFilesIsWrittenInPlace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("closed"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString existing = folder + QStringLiteral("/log.txt");
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an older log that is longer than the new one\r\n\r\n\r\n\r\n\r\n\r\n");
    }
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                     QFile::ReadOther | QFile::WriteOther;
    const auto enter = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                       QFile::ReadOther | QFile::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(existing, all));
    ASSERT_TRUE(QFile::setPermissions(dir.path(), enter | QFile::WriteOwner));
    ASSERT_TRUE(QFile::setPermissions(folder, enter));

    const int saved = SaveAsOrdinaryUser(existing);
    const int created = SaveAsOrdinaryUser(folder + QStringLiteral("/new.txt"));
    ASSERT_TRUE(QFile::setPermissions(folder, enter | QFile::WriteOwner));

    EXPECT_EQ(saved, 0);
    EXPECT_EQ(created, 1);
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(),
              QByteArray("time,version,count,peer\r\n2023-11-14 22:13:20,5,1,10.0.0.1\r\n"));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("log.txt")});
}

} // namespace
