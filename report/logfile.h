// Saving the log pane's text to a file.
#pragma once

#include <QString>

#include <functional>
#include <stdexcept>
#include <string_view>

class QIODevice;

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

// The writing part of SaveLogFile on an open device; throws LogSaveError
// "Stream write error" when the device does not take every byte.
void WriteLogText(QIODevice& device, const QString& paneText);
void WriteLogText(QIODevice& device, const LogTextPieces& utf8Text);
