// Saving text held as UTF-8 pieces: the same bytes as saving the pane's text
// as one string, wherever the pieces are cut, and the same errors.
#include "logstore/logstore.h"
#include "report/logfile.h"
#include "support/fillingdevice.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <string>
#include <sys/resource.h>

namespace {

QByteArray Written(const LogTextPieces& text) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteLogText(buffer, text);
    return buffer.data();
}

LogLinePieces FromStore(const LogStore& store) {
    return [&store](LineBreak breaks, const std::function<void(std::string_view)>& piece) {
        store.ForEachPiece(piece, breaks);
    };
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot read)");
}

// Lines enough for several of the uncached writer's 8 MB blocks.
std::string ManyLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "2024-01-01 10:00:00,1/1/2024 9:59:58,10.0.0.1:" + std::to_string(i) + "\n";
    return lines;
}

LogTextPieces CutAt(const std::string& text, std::size_t cut) {
    return [&text, cut](const std::function<void(std::string_view)>& piece) {
        piece(std::string_view(text).substr(0, cut));
        piece(std::string_view(text).substr(cut));
    };
}

TEST(LogSaveTest, PiecesCutAnywhereGiveTheBytesOfTheWholeText) {
    for (const std::string text : {"", "a", "a\n", "\n", "a\n\nb", "caf\xc3\xa9\nb\n\n"}) {
        const QByteArray whole = [&] {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            WriteLogText(buffer, QString::fromStdString(text));
            return buffer.data();
        }();
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE(text + " cut at " + std::to_string(cut));
            EXPECT_EQ(Written(CutAt(text, cut)), whole);
        }
    }
    EXPECT_EQ(Written(CutAt("a\nb", 2)), QByteArray("a\r\nb\r\n"));
}

TEST(LogSaveTest, SavesALargeStoreWithCrLfThroughATemporaryFile) {
    LogStore store;
    std::string lines;
    for (int i = 0; i < 50'000; ++i)
        lines += "2024-01-01 10:00:00,1/1/2024 9:59:58,10.0.0.1:" + std::to_string(i) + "\n";
    store.AppendLines(lines);
    store.Append("typed by hand");
    std::string expected;
    for (char c : store.Text()) {
        if (c == '\n')
            expected += '\r';
        expected += c;
    }
    expected += "\r\n";
    ASSERT_GT(expected.size(), 2u << 20); // several write blocks

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    SaveLogFile(path, [&store](const std::function<void(std::string_view)>& piece) {
        store.ForEachPiece(piece);
    });
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == QByteArray::fromStdString(expected));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
}

// The store ends the lines itself and the file is written past the page
// cache in aligned blocks: the file must still read as the writer's
// conversion of the whole text, whatever the size of the last block.
TEST(LogSaveTest, LineEndsMadeByTheStoreGiveTheConvertedText) {
    const std::string large = ManyLines(400'000); // about 20 MB: two full blocks and a tail
    const struct {
        const char* name;
        std::string lines;
        std::string typed;
    } cases[] = {
        {"empty", "", ""},
        {"one typed line", "", "typed"},
        {"ends in a break", "a\n\nb\n", ""},
        {"large, last line typed", large, "typed by hand"},
        {"large, ends in a break", large + "x\n", ""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogStore store;
        store.AppendLines(c.lines);
        store.Append(c.typed);
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        SaveLogFile(path, FromStore(store));
        const QByteArray saved = FileBytes(path);
        const QByteArray expected =
            Written([&store](const auto& piece) { store.ForEachPiece(piece); });
        EXPECT_EQ(saved.size(), expected.size());
        EXPECT_TRUE(saved == expected);
    }
}

// A file size limit fails the writes as a full disk does, on a regular file.
TEST(LogSaveTest, AFileThatCannotGrowKeepsItsOldTextAndGivesTheWriteError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old log\r\n");
    }
    LogStore store;
    store.AppendLines(ManyLines(400'000));

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Mid-block and not on a 4096-byte boundary: both the uncached and the
    // plain write meet it.
    rlimit small = before;
    small.rlim_cur = 12'000'123;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    try {
        SaveLogFile(path, FromStore(store));
    } catch (const LogSaveError& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(error, "Stream write error");
    EXPECT_EQ(FileBytes(path), QByteArray("the old log\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.txt")});
    // The store is whole: once the file may grow, the save succeeds.
    SaveLogFile(path, FromStore(store));
    EXPECT_TRUE(FileBytes(path) ==
                Written([&store](const auto& piece) { store.ForEachPiece(piece); }));
}

TEST(LogSaveTest, AFailedWriteEndsTheSaveWhileTheTextIsStillBeingMade) {
    LogStore store;
    std::string lines;
    for (int i = 0; i < 200'000; ++i)
        lines += "line " + std::to_string(i) + " of a log far larger than the device\n";
    store.AppendLines(lines);
    FillingDevice full(100'000);
    EXPECT_THROW(WriteLogText(full,
                              [&store](const std::function<void(std::string_view)>& piece) {
                                  store.ForEachPiece(piece);
                              }),
                 LogSaveError);
    // The store is still whole and can be saved again.
    EXPECT_EQ(store.LineCount(), 200'001u);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteLogText(buffer, [&store](const std::function<void(std::string_view)>& piece) {
        store.ForEachPiece(piece);
    });
    EXPECT_EQ(buffer.size(), qint64(lines.size() + 200'000));
}

TEST(LogSaveTest, ReportsTheSameErrorsAsTheWholeTextForm) {
    std::setlocale(LC_ALL, "C");
    const std::string text(3u << 20, 'x');
    FillingDevice full(1000);
    try {
        WriteLogText(full, CutAt(text, 10));
        ADD_FAILURE() << "write to a full device succeeded";
    } catch (const LogSaveError& error) {
        EXPECT_STREQ(error.what(), "Stream write error");
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("missing/log.txt"));
    try {
        SaveLogFile(path, CutAt(text, 0));
        ADD_FAILURE() << "save into a missing folder succeeded";
    } catch (const LogSaveError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot create file \"" + path.toStdString() + "\". No such file or directory");
    }
}

} // namespace
