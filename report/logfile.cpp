#include "report/logfile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const char kStreamWriteError[] = "Stream write error";

// The system's description without its trailing full stop and blanks: the
// error box adds a full stop of its own.
QString TrimReason(QString reason) {
    while (!reason.isEmpty() && (reason.back() == u'.' || reason.back().isSpace()))
        reason.chop(1);
    return reason;
}

// Why `path` cannot be opened for writing. QSaveFile words some failures in
// its own terms (an existing read-only file, a folder); opening the existing
// file for appending, which changes nothing, gets the system's words instead.
QString CreateFailureReason(const QString& path, const QSaveFile& failed) {
    if (QFileInfo::exists(path)) {
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
            return probe.errorString();
    }
    return failed.errorString();
}

[[noreturn]] void ThrowCannotCreate(const QString& path, const QString& reason) {
    const QString message = QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(QFileInfo(path).absoluteFilePath(), TrimReason(reason));
    throw LogSaveError(message.toStdString());
}

} // namespace

void WriteLogText(QIODevice& device, const QString& paneText) {
    QByteArray bytes;
    bytes.reserve(paneText.size() + paneText.count(u'\n') + 2);
    qsizetype start = 0;
    while (start < paneText.size()) {
        qsizetype end = paneText.indexOf(u'\n', start);
        if (end < 0)
            end = paneText.size();
        bytes += QStringView(paneText).mid(start, end - start).toLocal8Bit();
        bytes += "\r\n";
        start = end + 1;
    }
    if (device.write(bytes) != bytes.size())
        throw LogSaveError(kStreamWriteError);
}

void SaveLogFile(const QString& path, const QString& paneText) {
    // A device or pipe takes the text itself: renaming a file over it would
    // remove it (/dev/null, for one), and a full device must report its error.
    if (const QFileInfo target(path); target.exists() && !target.isFile() && !target.isDir()) {
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            ThrowCannotCreate(path, device.errorString());
        WriteLogText(device, paneText);
        return;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        ThrowCannotCreate(path, CreateFailureReason(path, file));
    WriteLogText(file, paneText);
    if (!file.commit())
        throw LogSaveError(kStreamWriteError);
}
