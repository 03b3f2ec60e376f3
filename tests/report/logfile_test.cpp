/*
 * Checks how report text reaches a file or device. SaveLogFile turns the pane's text into CRLF
 * lines without a byte order mark and replaces any earlier file. On failure it throws a
 * LogSaveError whose message names the full path and the system's reason. WriteLogText raises the
 * same error for a device that takes only part of the text. Further tests cover MemoryLog's lines
 * and header, and which open devices WritesNowhere accepts.
 */
#include "report/linebatch.h"
#include "report/logfile.h"
#include "report/memorylog.h"
#include "support/fillingdevice.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <sys/resource.h>

namespace {

// A file that cannot be opened reads as "<missing>", so a case expecting an empty file still fails
// when no file was made.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Gives the message of the LogSaveError thrown, or "<saved>" when saving succeeded, so an expected
// failure cannot pass unnoticed.
std::string SaveError(const QString& path, const QString& text) {
    try {
        SaveLogFile(path, text);
    } catch (const LogSaveError& e) {
        return e.what();
    }
    return "<saved>";
}

class LogFile : public testing::Test {
protected:
    void SetUp() override {
        // System error descriptions in English whatever the machine's locale.
        std::setlocale(LC_ALL, "C");
        ASSERT_TRUE(dir.isValid());
    }
    QString Path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(LogFile, SavesHeaderAndLoggedLinesWithCrLfAndNoBom) {
    MemoryLog log;
    AppendHeader(log, ReportView::Packet);
    const std::int64_t t =
        QDateTime(QDate(2024, 3, 5), QTime(12, 0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    DateTimeSettings settings;
    settings.shortDatePattern = "dd.MM.yyyy";
    // The clock always returns t, so every line gets the same stamp, 05.03.2024 12:00:00 with the
    // short date pattern set above.
    LineBatch batch([t] { return t; }, DateTimeText(settings, QTimeZone::utc()));
    batch.AddLogLine("5,1,10.1.2.3");
    batch.AddLogLine("9,0,10.1.2.4");
    log.AppendLines(batch.Take());

    SaveLogFile(Path("log.txt"), QString::fromStdString(log.Text()));
    EXPECT_EQ(ReadAll(Path("log.txt")), QByteArray("time,version,count,peer\r\n"
                                                   "05.03.2024 12:00:00,5,1,10.1.2.3\r\n"
                                                   "05.03.2024 12:00:00,9,0,10.1.2.4\r\n"));
}

TEST_F(LogFile, EndsEveryLineOfThePaneTextWithCrLf) {
    struct Case {
        const char* pane;
        const char* file;
    };
    // Each LF becomes CRLF, and a last line without a break gets one. The empty pane gives an
    // empty file, not a lone CRLF.
    const Case cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\n", "a\r\n"},
        {"\n", "\r\n"},
        {"a\n\nb", "a\r\n\r\nb\r\n"},
        {"a\nb\n\n", "a\r\nb\r\n\r\n"},
        {"typed, by hand ;-)", "typed, by hand ;-)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pane);
        SaveLogFile(Path("log.txt"), c.pane);
        EXPECT_EQ(ReadAll(Path("log.txt")), QByteArray(c.file));
    }
}

TEST_F(LogFile, ReplacesAnExistingFileAndLeavesNothingElseBehind) {
    // The old file is far longer than the new text, so any of its bytes left behind would show as
    // trailing x characters.
    WriteFile(Path("log.txt"), QByteArray(5000, 'x'));
    SaveLogFile(Path("log.txt"), "time,version,count,peer\n");
    EXPECT_EQ(ReadAll(Path("log.txt")), QByteArray("time,version,count,peer\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"log.txt"});
}

TEST_F(LogFile, CannotCreateNamesTheFullPathAndTheSystemsReason) {
    const QString missing = Path("no such folder/log.txt");
    EXPECT_EQ(SaveError(missing, "a\n"),
              "Cannot create file \"" + missing.toStdString() + "\". No such file or directory");

    // A relative name is shown with its full path.
    const QString previous = QDir::currentPath();
    // A relative path is resolved against the working directory, which is restored right after.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    EXPECT_EQ(SaveError("gone/log.txt", "a\n"),
              "Cannot create file \"" + QDir(dir.path()).filePath("gone/log.txt").toStdString() +
                  "\". No such file or directory");
    QDir::setCurrent(previous);

    // A target that cannot be written: a folder of that name stays a folder.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    // keep.txt lets the test see that a failed save leaves the folder's contents as they were.
    WriteFile(Path("taken/keep.txt"), "keep");
    EXPECT_EQ(SaveError(Path("taken"), "a\n"),
              "Cannot create file \"" + Path("taken").toStdString() + "\". Is a directory");
    EXPECT_EQ(ReadAll(Path("taken/keep.txt")), QByteArray("keep"));
}

TEST_F(LogFile, WriteFailureKeepsTheExistingFile) {
    WriteFile(Path("log.txt"), "old log\r\n");
    // Limit the size of files this process may write, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, going past the 4096-byte limit makes the write fail with an error
    // instead of ending the process.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string error = SaveError(Path("log.txt"), QString(100'000, u'y'));
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(error, "Stream write error");
    // The old contents, and a folder holding only log.txt, show that the failed save neither
    // changed the target nor left another file behind.
    EXPECT_EQ(ReadAll(Path("log.txt")), QByteArray("old log\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"log.txt"});
}

TEST_F(LogFile, DeviceThatTakesOnlyPartOfTheTextIsAWriteError) {
    // The device, built with 10, takes only part of the 24-character header. WriteLogText must
    // treat that as a failed write, not a short success.
    FillingDevice device(10);
    try {
        WriteLogText(device, "time,version,count,peer\n");
        FAIL() << "no error";
    } catch (const LogSaveError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
}

TEST(MemoryLog, KeepsLinesInOrderUntilCleared) {
    MemoryLog log;
    AppendHeader(log, ReportView::Flow);
    // A trailing LF adds no empty line. Text joins all lines with LF and puts no break after the
    // last.
    log.AppendLines("a\nb\n");
    log.AppendLines("c");
    EXPECT_EQ(log.Text(), "time,start,end,source,destination,size\na\nb\nc");
    // Clear drops the header too, so a new header has to be appended first.
    log.Clear();
    AppendHeader(log, ReportView::Packet);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"time,version,count,peer"});
}

// Only the null device lets a writer skip making text: every other file,
// device or buffer must get every byte.
TEST(LogOutput, WritesNowhereOnlyOnTheNullDevice) {
    QTemporaryDir dir;
    QFile plain(dir.filePath("log.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    QFile null(QStringLiteral("/dev/null"));
    ASSERT_TRUE(null.open(QIODevice::WriteOnly));
    QFile zero(QStringLiteral("/dev/zero")); // a character device too, another one
    ASSERT_TRUE(zero.open(QIODevice::WriteOnly));
    QFile closed(QStringLiteral("/dev/null"));
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));

    EXPECT_TRUE(WritesNowhere(null));
    EXPECT_FALSE(WritesNowhere(plain));
    EXPECT_FALSE(WritesNowhere(zero));
    // The same path left unopened does not count, and neither does /dev/zero, though it is a
    // character device too.
    EXPECT_FALSE(WritesNowhere(closed));
    EXPECT_FALSE(WritesNowhere(buffer));
}
