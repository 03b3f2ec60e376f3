#include "report/logfile.h"

#include "report/uncachedfilewriter.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <memory>

#include <sys/stat.h>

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

bool LocalEncodingIsUtf8() {
    static const bool utf8 = [] {
        const QString probe = QStringLiteral("caf\u00e9 \u20ac \U0001F600");
        QStringEncoder local(QStringConverter::System);
        const QByteArray encoded = local(probe);
        return !local.hasError() && encoded == probe.toUtf8();
    }();
    return utf8;
}

LogTextPieces PiecesOf(const QString& paneText) {
    return [utf8 = paneText.toUtf8()](const std::function<void(std::string_view)>& piece) {
        piece(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    };
}

} // namespace

void WriteAllOrThrow(QIODevice& device, const char* bytes, qint64 size) {
    if (device.write(bytes, size) != size)
        throw LogSaveError(kStreamWriteError);
}

LogTextWriter::LogTextWriter(QIODevice& device, Caching caching) : device_(device) {
    if (caching == Caching::Uncached)
        uncached_ = std::make_unique<UncachedFileWriter>(device);
    buffer_.reserve(kBlockBytes + 2 * kBlockBytes / 16);
    if (!LocalEncodingIsUtf8()) {
        decoder_ = std::make_unique<QStringDecoder>(QStringConverter::Utf8);
        encoder_ = std::make_unique<QStringEncoder>(QStringConverter::System);
    }
}

LogTextWriter::~LogTextWriter() = default;

void LogTextWriter::Add(std::string_view utf8) {
    if (!decoder_) {
        AddLocal(utf8);
        return;
    }
    const QString text = (*decoder_)(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    const QByteArray local = (*encoder_)(text);
    AddLocal(std::string_view(local.constData(), std::size_t(local.size())));
}

void LogTextWriter::AddCrLfLines(std::string_view utf8) {
    if (utf8.empty())
        return;
    wroteAny_ = true;
    endedWithBreak_ = utf8.back() == '\n';
    if (decoder_) {
        const QString text = (*decoder_)(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
        buffer_ += (*encoder_)(text);
        if (buffer_.size() >= kBlockBytes)
            Flush();
        return;
    }
    Flush(); // what came before goes first
    Write(utf8.data(), utf8.size());
}

void LogTextWriter::Finish() {
    if (wroteAny_ && !endedWithBreak_)
        buffer_ += "\r\n";
    Flush();
    if (uncached_)
        uncached_->Finish();
}

void LogTextWriter::AddLocal(std::string_view bytes) {
    if (bytes.empty())
        return;
    wroteAny_ = true;
    endedWithBreak_ = bytes.back() == '\n';
    while (!bytes.empty()) {
        const std::size_t lineEnd = bytes.find('\n');
        if (lineEnd == std::string_view::npos) {
            buffer_.append(bytes.data(), qsizetype(bytes.size()));
            break;
        }
        buffer_.append(bytes.data(), qsizetype(lineEnd));
        buffer_.append("\r\n", 2);
        bytes.remove_prefix(lineEnd + 1);
        if (buffer_.size() >= kBlockBytes)
            Flush();
    }
    if (buffer_.size() >= kBlockBytes)
        Flush();
}

void LogTextWriter::Flush() {
    if (buffer_.isEmpty())
        return;
    Write(buffer_.constData(), std::size_t(buffer_.size()));
    buffer_.resize(0); // keeps its capacity: clear() would free it
}

void LogTextWriter::Write(const char* bytes, std::size_t size) {
    if (uncached_)
        uncached_->Add(std::string_view(bytes, size));
    else
        WriteAllOrThrow(device_, bytes, qint64(size));
}

void WriteLogText(QIODevice& device, const LogTextPieces& utf8Text) {
    LogTextWriter writer(device);
    utf8Text([&writer](std::string_view piece) { writer.Add(piece); });
    writer.Finish();
}

void WriteLogText(QIODevice& device, const QString& paneText) {
    WriteLogText(device, PiecesOf(paneText));
}

void SaveLogFile(const QString& path, const QString& paneText) {
    SaveLogFile(path, PiecesOf(paneText));
}

void SaveLogFile(const QString& path, const LogTextPieces& utf8Text) {
    SaveFileWith(path, [&utf8Text](QIODevice& device) { WriteLogText(device, utf8Text); });
}

void SaveLogFile(const QString& path, const LogLinePieces& utf8Text) {
    SaveFileWith(path, [&utf8Text](QIODevice& device) {
        if (!LocalEncodingIsUtf8()) {
            WriteLogText(device, [&utf8Text](const std::function<void(std::string_view)>& piece) {
                utf8Text(LineBreak::Lf, piece);
            });
            return;
        }
        // The pieces are the file's bytes, written as they come.
        UncachedFileWriter writer(device);
        char last = '\n';
        utf8Text(LineBreak::CrLf, [&writer, &last](std::string_view piece) {
            if (piece.empty())
                return;
            writer.Add(piece);
            last = piece.back();
        });
        if (last != '\n') // a last line without its break still ends in CR LF
            writer.Add("\r\n");
        writer.Finish();
    });
}

void SaveFileWith(const QString& path, const std::function<void(QIODevice& device)>& write) {
    // A device or pipe takes the text itself: renaming a file over it would
    // remove it (/dev/null, for one), and a full device must report its error.
    if (const QFileInfo target(path); target.exists() && !target.isFile() && !target.isDir()) {
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            ThrowCannotCreate(path, device.errorString());
        write(device);
        return;
    }

    QSaveFile file(path);
    // In a folder where the user may not create files, an existing file the
    // user may write is written in place instead: a failed write then loses
    // its old text, as a plain replace would.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        ThrowCannotCreate(path, CreateFailureReason(path, file));
    write(file);
    if (!file.commit())
        throw LogSaveError(kStreamWriteError);
}

bool WritesNowhere(const QIODevice& device) {
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    struct stat opened {};
    struct stat null {};
    return file != nullptr && file->handle() >= 0 && fstat(file->handle(), &opened) == 0 &&
           S_ISCHR(opened.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           opened.st_rdev == null.st_rdev;
}
