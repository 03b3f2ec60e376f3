/*
 * Tests reading and writing the settings file. The readers pull the [local], [view] and [capture]
 * keys, and any bad or missing value falls back to that key's own default. The writers replace
 * only their own keys and keep every other byte. Each test gets a fresh temporary folder from the
 * fixture, and helpers write raw bytes, read them back, and catch the error text of a failed
 * write. The failure tests check that the old file and folder are left as they were.
 */
#include "settings/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Returns a marker instead of failing, so a missing file shows up as a mismatch in the comparison
// that uses it.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // An ASSERT in this void helper returns only from the helper, and the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QString DataFile(const char* name) {
    // The sample files live in the folder named by the TREVANIX_SETTINGS_TEST_DATA macro, which
    // must be defined at compile time.
    return QDir(QStringLiteral(TREVANIX_SETTINGS_TEST_DATA)).filePath(QString::fromLatin1(name));
}

// Runs the write and returns the message it failed with, or "" when it succeeded.
std::string WriteError(const QString& path, std::int32_t port, std::int32_t bindip) {
    // Only std::runtime_error is caught, so any other exception escapes into the test.
    try {
        WriteLocalSettings(path, port, bindip);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

class SettingsFileTest : public testing::Test {
protected:
    // QTemporaryDir removes the folder and its contents when the fixture is destroyed.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString PathOf(const QString& name) const { return dir_.filePath(name); }
    QString IniPath() const { return PathOf(QStringLiteral("halvoren.ini")); }
    QStringList Entries() const {
        // Hidden entries are listed too, so a leftover dot-named file would make the list differ.
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir_;
};

TEST_F(SettingsFileTest, FirstRunWithoutFileGivesDefaults) {
    const LocalSettings s = ReadLocalSettings(IniPath());
    // With no file, the defaults are port 2048 and bindip 0.
    EXPECT_EQ(s.port, 2048);
    EXPECT_EQ(s.bindip, 0);
    EXPECT_FALSE(QFile::exists(IniPath())); // reading never creates the file
}

TEST_F(SettingsFileTest, WriteThenReadRoundTrips) {
    WriteLocalSettings(IniPath(), 5000, 2);
    // A fresh file gets LF line ends, the [local] header, then port, then bindip.
    EXPECT_EQ(ReadBytes(IniPath()), "[local]\nport=5000\nbindip=2\n");
    LocalSettings s = ReadLocalSettings(IniPath());
    EXPECT_EQ(s.port, 5000);
    EXPECT_EQ(s.bindip, 2);

    // Negative values are written and read back unchanged.
    WriteLocalSettings(IniPath(), -7, -1);
    s = ReadLocalSettings(IniPath());
    EXPECT_EQ(s.port, -7);
    EXPECT_EQ(s.bindip, -1);
    EXPECT_EQ(Entries(), QStringList{"halvoren.ini"}); // no temporary file left behind
}

TEST_F(SettingsFileTest, WriteKeepsEverythingElseByteForByte) {
    WriteBytes(IniPath(), ReadBytes(DataFile("halvoren-before.ini")));
    const LocalSettings before = ReadLocalSettings(IniPath());
    EXPECT_EQ(before.port, 2048); // "0x800" in "[LOCAL]", not the later duplicates
    EXPECT_EQ(before.bindip, 3);

    WriteLocalSettings(IniPath(), 5000, 2);
    // The expected result is stored as a sample file, so the whole rewritten file is compared byte
    // for byte.
    EXPECT_EQ(ReadBytes(IniPath()), ReadBytes(DataFile("halvoren-after.ini")));
}

TEST_F(SettingsFileTest, DecodeV9IpfixRoundTripsInItsOwnSectionKeepingOtherBytes) {
    EXPECT_FALSE(ReadViewSettings(IniPath()).decodeV9Ipfix);
    const QByteArray before = "; kept\r\n[view]\r\nzoom=3 ; kept too\r\n\r\n[local]\r\nport=1\r\n";
    WriteBytes(IniPath(), before);
    WriteSettings(IniPath(), 5000, 2, {.decodeV9Ipfix = true});
    // The new keys go at the end of the existing [view] section, before its blank line, using the
    // file's CRLF endings. Both keys are written even though only one was set.
    EXPECT_EQ(ReadBytes(IniPath()), "; kept\r\n[view]\r\nzoom=3 ; kept too\r\nv9ipfix=1\r\n"
                                    "sflow=0\r\n\r\n[local]\r\nport=5000\r\nbindip=2\r\n");
    EXPECT_TRUE(ReadViewSettings(IniPath()).decodeV9Ipfix);
    EXPECT_FALSE(ReadViewSettings(IniPath()).decodeSflow);
    // Each key is its own.
    WriteSettings(IniPath(), 5000, 2, {.decodeSflow = true});
    EXPECT_FALSE(ReadViewSettings(IniPath()).decodeV9Ipfix);
    EXPECT_TRUE(ReadViewSettings(IniPath()).decodeSflow);
    EXPECT_TRUE(ReadBytes(IniPath()).contains("v9ipfix=0\r\nsflow=1\r\n"));
    EXPECT_EQ(ReadLocalSettings(IniPath()).port, 5000);

    WriteSettings(IniPath(), 5000, 2, {.decodeV9Ipfix = false});
    EXPECT_FALSE(ReadViewSettings(IniPath()).decodeV9Ipfix);
    EXPECT_TRUE(ReadBytes(IniPath()).contains("v9ipfix=0\r\n"));

    // Only the value 1 ticks it.
    const struct {
        const char* text;
        bool ticked;
    } cases[] = {{"[view]\nv9ipfix=1", true},  {"[VIEW]\nV9IPFIX = 0x1", true},
                 {"[view]\nv9ipfix=2", false}, {"[view]\nv9ipfix=yes", false},
                 {"[view]\nv9ipfix=", false},  {"[local]\nv9ipfix=1", false}};
    for (const auto& c : cases) {
        WriteBytes(IniPath(), c.text);
        EXPECT_EQ(ReadViewSettings(IniPath()).decodeV9Ipfix, c.ticked) << c.text;
        // The sFlow key reads the same way.
        QByteArray sflow = c.text;
        // Both spellings are replaced so each case keeps its case mix for the sFlow key.
        sflow.replace("v9ipfix", "sflow").replace("V9IPFIX", "SFLOW");
        WriteBytes(IniPath(), sflow);
        EXPECT_EQ(ReadViewSettings(IniPath()).decodeSflow, c.ticked) << sflow.constData();
    }
}

TEST_F(SettingsFileTest, CaptureKeepReadsItsOwnSectionAndIsNeverWritten) {
    // With no file, keepMb defaults to 256.
    EXPECT_EQ(ReadCaptureSettings(IniPath()).keepMb, 256); // no file
    const struct {
        const char* text;
        std::int32_t keepMb;
    } cases[] = {{"[capture]\r\nkeepmb=0\r\n", 0}, {"[Capture]\nKEEPMB = 1024", 1024},
                 {"[capture]\nkeepmb=-5", 256},    {"[capture]\nkeepmb=lots", 256},
                 {"[local]\nkeepmb=16", 256},      {"[capture]\nkeepmb=0x10", 16}};
    for (const auto& c : cases) {
        WriteBytes(IniPath(), c.text);
        EXPECT_EQ(ReadCaptureSettings(IniPath()).keepMb, c.keepMb) << c.text;
    }
    // Writing the other settings leaves the key's bytes as they were.
    WriteBytes(IniPath(), "[capture]\r\nkeepmb = 64 ; small\r\n");
    // This write touches [local] and [view], but the [capture] line keeps its spacing and its
    // comment.
    WriteSettings(IniPath(), 2055, 0, {});
    EXPECT_TRUE(ReadBytes(IniPath()).startsWith("[capture]\r\nkeepmb = 64 ; small\r\n"));
}

// An IPv6 choice is kept by its text, with an index that names no entry; the
// key is only written once it has a value, and emptied when IPv4 is chosen.
TEST_F(SettingsFileTest, AnIPv6AddressIsKeptByItsText) {
    // Index 1 is written without IPv6 text, so no bindip6 key appears.
    WriteSettings(IniPath(), 2055, 1, {});
    EXPECT_FALSE(ReadBytes(IniPath()).contains("bindip6"));
    EXPECT_EQ(ReadLocalSettings(IniPath()).bindIPv6, "");

    WriteSettings(IniPath(), 2055, -1, {}, "fe80::1%eth0");
    // The fifth argument is the IPv6 text, and its key is written right after bindip.
    EXPECT_TRUE(ReadBytes(IniPath()).contains("bindip=-1\nbindip6=fe80::1%eth0\n"));
    LocalSettings s = ReadLocalSettings(IniPath());
    EXPECT_EQ(s.bindip, -1);
    EXPECT_EQ(s.bindIPv6, "fe80::1%eth0");

    WriteSettings(IniPath(), 2055, 2, {});
    s = ReadLocalSettings(IniPath());
    EXPECT_EQ(s.bindip, 2);
    EXPECT_EQ(s.bindIPv6, "");
}

TEST_F(SettingsFileTest, BadValuesFallBackToTheirOwnDefault) {
    // "2048abc" is refused and falls back to 2048, which here matches the text's leading digits.
    // "$2" is hex and gives 2.
    WriteBytes(IniPath(), "[local]\nport=2048abc\nbindip=$2\n");
    LocalSettings s = ReadLocalSettings(IniPath());
    EXPECT_EQ(s.port, 2048);
    EXPECT_EQ(s.bindip, 2);

    // "-$10" gives -16, while 4294967295 overflows 32 bits, so bindip alone falls back to 0.
    WriteBytes(IniPath(), "[local]\nport=-$10\nbindip=4294967295\n");
    s = ReadLocalSettings(IniPath());
    EXPECT_EQ(s.port, -16);
    EXPECT_EQ(s.bindip, 0);
}

TEST_F(SettingsFileTest, UnusableFilesReadAsDefaults) {
    // The explicit length keeps the bytes after the first NUL, which a plain C-string constructor
    // would drop.
    const QByteArray binary("\x00\xFF\xFE[local\x00]\nport=1\r\x00\x01", 18);
    for (const QByteArray& content : {QByteArray(), binary}) {
        WriteBytes(IniPath(), content);
        const LocalSettings s = ReadLocalSettings(IniPath());
        EXPECT_EQ(s.port, 2048) << content.toHex().constData();
        EXPECT_EQ(s.bindip, 0) << content.toHex().constData();
    }

    // A folder where the file should be cannot be read.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.ini")));
    // A folder at the file's path reads as defaults rather than throwing.
    EXPECT_EQ(ReadLocalSettings(PathOf("folder.ini")).port, 2048);
}

TEST_F(SettingsFileTest, OversizedFileIsNeitherReadNorReplaced) {
    QByteArray big("[local]\nport=5\n");
    // 15 bytes of content plus 1,048,576 filler bytes make a file the reader ignores, even though
    // port=5 comes first, and the writer refuses to replace.
    big.append(QByteArray(1024 * 1024, ';'));
    WriteBytes(IniPath(), big);
    EXPECT_EQ(ReadLocalSettings(IniPath()).port, 2048);
    EXPECT_EQ(WriteError(IniPath(), 5000, 2), "Unable to write to " + IniPath().toStdString());
    EXPECT_EQ(ReadBytes(IniPath()), big);
}

TEST_F(SettingsFileTest, UnwritablePathsGiveTheErrorText) {
    WriteBytes(PathOf("plain-file"), "x");
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.ini")));
    // The three paths cover a parent that is a file, a parent that does not exist, and a target
    // that is itself a folder.
    for (const QString& path : {PathOf("plain-file/halvoren.ini"),
                                PathOf("missing-folder/halvoren.ini"), PathOf("folder.ini")}) {
        EXPECT_EQ(WriteError(path, 5000, 2), "Unable to write to " + path.toStdString());
    }
    // A failed write leaves the blocking file and the folder untouched.
    EXPECT_EQ(ReadBytes(PathOf("plain-file")), "x");
    EXPECT_TRUE(QDir(PathOf("folder.ini")).isEmpty());
}

// Lets no file grow beyond a few bytes, which stops even root from writing.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored, so growing past the limit makes the write fail with an error instead of
    // killing the test process. Only the soft limit is lowered.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        // setrlimit can fail, so the test checks ok() before relying on the limit.
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        // Restores both the limit and the signal handler, so later tests write normally.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(SettingsFileTest, FailedWriteLeavesOldFileIntact) {
    const QByteArray old = ReadBytes(DataFile("halvoren-before.ini"));
    WriteBytes(IniPath(), old);
    {
        // At 16 bytes the new contents cannot be written. The inner block lifts the limit before
        // the checks below.
        const FileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(WriteError(IniPath(), 5000, 2), "Unable to write to " + IniPath().toStdString());
    }
    // The old bytes surviving shows the failed write did not truncate the target.
    EXPECT_EQ(ReadBytes(IniPath()), old);
    EXPECT_EQ(Entries(), QStringList{"halvoren.ini"});
}

TEST_F(SettingsFileTest, ReadOnlyFolderGivesTheErrorText) {
    // Root ignores the folder's permission bits, so the test could not fail the write.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    WriteBytes(IniPath(), "[local]\nport=1\n");
    ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::ExeOwner));
    const std::string error = WriteError(IniPath(), 5000, 2);
    // Write permission is restored before the checks, so QTemporaryDir can still delete the
    // folder.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(error, "Unable to write to " + IniPath().toStdString());
    EXPECT_EQ(ReadBytes(IniPath()), "[local]\nport=1\n");
}

} // namespace
