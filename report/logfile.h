// Saving the log pane's text to a file.
#pragma once

#include "report/linebreak.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

class QIODevice;
class QStringDecoder;
class QStringEncoder;
class UncachedFileWriter;

// Why a save failed; what() is the text for the error box.
class LogSaveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `paneText` (lines joined by '\n') to `path`: every line ends in CR LF,
// a '\n' at the very end adds no empty line, the text is in the local 8-bit
// encoding without a byte-order mark. The file is created or replaced without
// asking, through a temporary file beside it that takes its place only once
// everything was written, so a failed save leaves an existing file as it was.
// Where no file may be created beside it, an existing writable file is
// written in place.
// Throws LogSaveError: "Cannot create file \"<absolute path>\". <reason>" or
// "Stream write error".
void SaveLogFile(const QString& path, const QString& paneText);

// A log's text as UTF-8 (lines joined by '\n'), handed to `piece` in order in
// any number of pieces; a piece may end in the middle of a line.
using LogTextPieces = std::function<void(const std::function<void(std::string_view)>& piece)>;

// SaveLogFile for text held as UTF-8 pieces. Where the local encoding is
// UTF-8 the bytes are written as they are, with no conversion.
void SaveLogFile(const QString& path, const LogTextPieces& utf8Text);

// A log's text as UTF-8 pieces, as LogTextPieces, from a maker that ends the
// lines itself as asked: with CR LF the pieces are the file's bytes where the
// local encoding is UTF-8, and the writer only writes them.
using LogLinePieces =
    std::function<void(LineBreak breaks, const std::function<void(std::string_view)>& piece)>;

// SaveLogFile for text whose maker ends the lines.
void SaveLogFile(const QString& path, const LogLinePieces& utf8Text);

// Creates or replaces `path` as SaveLogFile does, with the same errors, and
// lets `write` fill it; `write` throws LogSaveError when a write fails.
void SaveFileWith(const QString& path, const std::function<void(QIODevice& device)>& write);

// Writes every byte to `device` or throws LogSaveError "Stream write error".
void WriteAllOrThrow(QIODevice& device, const char* bytes, qint64 size);

// True when `device` is a file open on the null device (`--output /dev/null`,
// or standard output sent there): what is written to it goes nowhere, so a
// writer may skip making it.
bool WritesNowhere(const QIODevice& device);

// The writing part of SaveLogFile on an open device; throws LogSaveError
// "Stream write error" when the device does not take every byte.
void WriteLogText(QIODevice& device, const QString& paneText);
void WriteLogText(QIODevice& device, const LogTextPieces& utf8Text);

// Turns UTF-8 pieces into a log file's bytes: the local encoding, every line
// ending in CR LF. Writes in large blocks so that saving costs little more
// than writing the bytes. Throws LogSaveError "Stream write error".
class LogTextWriter {
public:
    // `Uncached`: the bytes go past the page cache where the device allows it
    // (report/uncachedfilewriter.h), for a large file written once and not
    // read again soon; a write then waits for the disk.
    enum class Caching { Cached, Uncached };
    explicit LogTextWriter(QIODevice& device, Caching caching = Caching::Cached);
    ~LogTextWriter();
    LogTextWriter(const LogTextWriter&) = delete;
    LogTextWriter& operator=(const LogTextWriter&) = delete;

    void Add(std::string_view utf8);
    // Adds whole lines that end in CR LF already, as a saved log file holds
    // them. Where the local encoding is UTF-8 they are written at once, as
    // they are: no copy, no search for line breaks.
    void AddCrLfLines(std::string_view utf8);
    // Writes what is buffered; a last line without its '\n' still ends in CR LF.
    void Finish();

private:
    static constexpr qsizetype kBlockBytes = 1 << 20;

    void AddLocal(std::string_view bytes);
    void Flush();

    void Write(const char* bytes, std::size_t size);

    QIODevice& device_;
    std::unique_ptr<UncachedFileWriter> uncached_;
    QByteArray buffer_;
    std::unique_ptr<QStringDecoder> decoder_;
    std::unique_ptr<QStringEncoder> encoder_;
    bool wroteAny_ = false;
    bool endedWithBreak_ = false;
};
