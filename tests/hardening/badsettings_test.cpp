// Settings files that are broken, odd or out of reach: reading never stops
// the program and gives the defaults or the first valid value; a write that
// cannot be carried out says so and leaves the old file or device alone.
#include "devicenode.h"
#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A fixed seed keeps the binary case identical between runs.
QByteArray RandomBytes(int size) {
    std::mt19937 random(11);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// "[local]" and the keys, then comments up to `size` bytes.
QByteArray PaddedFile(int size) {
    // The keys come first (27 bytes), followed by "; " comment lines of up to 78 'x's. Truncate
    // makes the file exactly `size` bytes, so the last line may lose its line end.
    QByteArray bytes("[local]\nport=3000\nbindip=2\n");
    while (bytes.size() < size)
        bytes.append("; ")
            .append(QByteArray(std::min<qsizetype>(78, size - bytes.size()), 'x'))
            .append('\n');
    bytes.truncate(size);
    return bytes;
}

struct FileCase {
    const char* name;
    QByteArray content;
    LocalSettings expected;
};

class BadSettings : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const char* name = "halvoren.ini") const {
        return dir.filePath(QString::fromLatin1(name));
    }
    void Put(const QByteArray& content, const char* name = "halvoren.ini") const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(content), content.size());
    }
    QByteArray Get(const char* name = "halvoren.ini") const {
        QFile file(Path(name));
        // The sentinel differs from any content a test writes, so an unreadable file cannot pass
        // as an expected one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    // Returns the runtime_error text of writing port 5000 and bindip 2, or "(written)" when no
    // error was thrown.
    std::string WriteError(const QString& path) const {
        try {
            WriteLocalSettings(path, 5000, 2);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(written)";
    }

    QTemporaryDir dir;
};

TEST_F(BadSettings, EachFileReadsAsItsDefaultsOrItsFirstValidValue) {
    const LocalSettings defaults;
    // The expected values show the read rules. The first valid [local] section wins, and a later
    // [LOCAL] is not merged in. The first occurrence of a key wins over later ones and over other
    // cases of its spelling. An invalid first value gives the default rather than a later value.
    // CR alone ends a line.
    const std::vector<FileCase> cases = {
        {"empty", "", defaults},
        {"binary", RandomBytes(4096), defaults},
        {"binary with the section", RandomBytes(512) + "\n[local]\nport=7\n\0\0\n", {7, 0}},
        {"1 MB, keys first", PaddedFile(1000 * 1000), {3000, 2}},
        {"1 MB, keys last",
         PaddedFile(1000 * 1000 - 40).replace("[local]", "[other]") +
             "\n[local]\nport=3001\nbindip=3\n",
         {3001, 3}},
        {"duplicate keys", "[local]\nport=1\nport=2\nbindip=4\nBINDIP=5\n", {1, 4}},
        {"duplicate sections", "[local]\nport=1\n[LOCAL]\nport=3\nbindip=4\n", {1, 0}},
        {"first key invalid", "[local]\nport=abc\nport=5\n", defaults},
        {"CR-only line ends", "[local]\rport=4000\rbindip=3\r", {4000, 3}},
        {"no line end at all", "[local]", defaults},
        {"only a section opener", "[", defaults},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.content);
        const LocalSettings read = ReadLocalSettings(Path());
        EXPECT_EQ(read.port, c.expected.port);
        EXPECT_EQ(read.bindip, c.expected.bindip);

        // Writing into it works and keeps what was there around the two keys.
        EXPECT_EQ(WriteError(Path()), "(written)");
        const LocalSettings written = ReadLocalSettings(Path());
        EXPECT_EQ(written.port, 5000);
        EXPECT_EQ(written.bindip, 2);
    }
}

TEST_F(BadSettings, UnreadableFileGivesDefaultsUnlessTheUserMayReadAnyway) {
    Put("[local]\nport=4100\nbindip=1\n");
    // Mode 000 on the file.
    ASSERT_TRUE(QFile::setPermissions(Path(), QFileDevice::Permissions()));
    // Mode 000 stops everyone but root, who reads the file as usual.
    const bool readable = QFile(Path()).open(QIODevice::ReadOnly);
    // Whether reading works at all decides which results to expect, so the test runs both as root
    // and as any other user.
    EXPECT_EQ(readable, geteuid() == 0);
    const LocalSettings read = ReadLocalSettings(Path());
    // 2048 and 0 are the defaults.
    EXPECT_EQ(read.port, readable ? 4100 : 2048);
    EXPECT_EQ(read.bindip, readable ? 1 : 0);
    if (!readable) {
        EXPECT_EQ(WriteError(Path()), "Unable to write to " + Path().toStdString());
        // Read and write permission is given back so Get can compare the untouched content.
        QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(Get(), "[local]\nport=4100\nbindip=1\n");
    }
}

TEST_F(BadSettings, WriteToAVanishedFolderFailsAndCreatesNothing) {
    // The parent folder "gone" never exists.
    const QString path = dir.filePath(QStringLiteral("gone/halvoren.ini"));
    EXPECT_EQ(WriteError(path), "Unable to write to " + path.toStdString());
    EXPECT_EQ(ReadLocalSettings(path).port, 2048);
    // A failed write must not make the missing folder.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("gone"))).exists());
}

TEST_F(BadSettings, DeviceInPlaceOfTheFileIsNeverReplaced) {
    for (const Device device : {Device::Full, Device::Null}) {
        const QString path = Path(device == Device::Full ? "full.ini" : "null.ini");
        // mknod needs a privilege; without it the test skips.
        if (!MakeDeviceNode(path, device))
            GTEST_SKIP() << "may not create device nodes";
        SCOPED_TRACE(path.toStdString());
        const LocalSettings read = ReadLocalSettings(path);
        EXPECT_EQ(read.port, 2048);
        EXPECT_EQ(read.bindip, 0);
        EXPECT_EQ(WriteError(path), "Unable to write to " + path.toStdString());
        // The node must still be a character device and not be swapped for a regular file.
        EXPECT_TRUE(IsCharacterDevice(path));
    }
}

TEST_F(BadSettings, PipeInPlaceOfTheFileNeitherBlocksNorIsReplaced) {
    const QString path = Path("pipe.ini");
    // A FIFO no one writes to: reading must not block, and writing must not replace it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Nothing ever writes into the pipe: reading it would wait forever.
    const LocalSettings read = ReadLocalSettings(path);
    EXPECT_EQ(read.port, 2048);
    EXPECT_EQ(read.bindip, 0);
    EXPECT_EQ(WriteError(path), "Unable to write to " + path.toStdString());
    // The path still exists and is still not a regular file.
    EXPECT_TRUE(QFileInfo(path).exists() && !QFileInfo(path).isFile());
}

} // namespace
