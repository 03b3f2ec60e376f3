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
#include <string>

namespace {

QByteArray Written(const LogTextPieces& text) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WriteLogText(buffer, text);
    return buffer.data();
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
