// A save on its own thread: cancelled or failed, it leaves the previous file
// as it was and nothing beside it; its failure keeps the writer's own text.
#include "report/backgroundsave.h"
#include "report/logfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <string_view>
#include <thread>

namespace {

// A file that cannot be opened gives a marker distinct from any real content, including an empty
// file.
QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A job that writes one piece, then waits for `go` before writing the next.
BackgroundSave::Job TwoPieces(const QString& path, std::shared_future<void> go) {
    // The job writes through SaveLogFile and reports progress as 6 and 7 bytes of source text, one
    // unit each.
    return [path, go](SaveProgress& progress) {
        SaveLogFile(path, [&](const std::function<void(std::string_view)>& piece) {
            piece("first\n");
            progress.Add(6, 1);
            // Blocking between the pieces lets a test cancel while the save is part way through;
            // the cancel is seen at the next Add.
            go.wait();
            piece("second\n");
            progress.Add(7, 1);
        });
    };
}

TEST(BackgroundSave, SavesAndCountsWhatItWrote) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    std::promise<void> go;
    // Released before the save starts, so the job never waits.
    go.set_value();
    BackgroundSave save(TwoPieces(path, go.get_future().share()));
    save.Wait();
    EXPECT_TRUE(save.Done());
    EXPECT_FALSE(save.WasCancelled());
    EXPECT_EQ(save.Error(), "");
    // Progress counts the text handed in, 6 + 7 = 13 bytes, while the file holds 15 because each
    // line end is written as CR LF.
    EXPECT_EQ(save.Progress().Bytes(), 13u);
    EXPECT_EQ(save.Progress().Units(), 2u);
    EXPECT_EQ(FileBytes(path), QByteArray("first\r\nsecond\r\n"));
}

TEST(BackgroundSave, CancelledPartWayLeavesThePreviousFileAndNoTemporaryOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    {
        QFile previous(path);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write("previous\r\n");
    }
    std::promise<void> go;
    BackgroundSave save(TwoPieces(path, go.get_future().share()));
    // Cancel is asked while the job is blocked after the first piece, so the save must abandon a
    // file it has partly written.
    save.Cancel();
    go.set_value(); // the next Add sees the cancel
    save.Wait();
    EXPECT_TRUE(save.WasCancelled());
    EXPECT_EQ(save.Error(), "");
    EXPECT_EQ(FileBytes(path), QByteArray("previous\r\n"));
    // Hidden and system entries are listed too, so no temporary file may remain beside log.txt.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("log.txt")});
}

TEST(BackgroundSave, AFailureKeepsTheWritersTextAndTheDestructorWaits) {
    QTemporaryDir dir;
    // The directory "gone" does not exist, so creating the file fails, and Error must carry the
    // writer's own message.
    const QString path = dir.filePath(QStringLiteral("gone/log.txt"));
    std::promise<void> go;
    go.set_value();
    BackgroundSave save(TwoPieces(path, go.get_future().share()));
    save.Wait();
    EXPECT_FALSE(save.WasCancelled());
    EXPECT_EQ(save.Error(),
              "Cannot create file \"" + path.toStdString() + "\". No such file or directory");

    // Destroyed while its job runs: cancelled and joined, nothing written.
    const QString other = dir.filePath(QStringLiteral("other.txt"));
    std::promise<void> started;
    {
        // This job spins until cancel is asked, so leaving the scope only ends if the destructor
        // asks for the cancel before it joins the thread.
        BackgroundSave pending([&](SaveProgress& progress) {
            SaveLogFile(other, [&](const std::function<void(std::string_view)>& piece) {
                piece("first\n");
                started.set_value();
                while (!progress.CancelAsked())
                    std::this_thread::yield();
                progress.Add(6, 1);
            });
        });
        // Waiting until the first piece is written ensures the destructor meets a running job and
        // not one yet to start.
        started.get_future().wait();
    }
    // The cancelled save leaves no file at all, not even the partly written one.
    EXPECT_FALSE(QFile::exists(other));
}

} // namespace
