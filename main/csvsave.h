// Saving a window's table as CSV: the save dialog, and the file written as
// the log is saved, so both windows that save CSV do it the same way.
#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;
class SaveLogDialog;
class SaveSlot;

// The dialog for "Save as CSV...": CSV files, ".csv" added to a bare name.
SaveLogDialog* MakeCsvSaveDialog(QWidget* parent, const QString& objectName,
                                 const QString& accessibleName);

// Asks for a file, offering `lastSaveName`, and saves `csv()` there through
// `slot`; does nothing when the user cancels.
void AskAndSaveCsv(SaveLogDialog& dialog, QString& lastSaveName, SaveSlot& slot,
                   const std::function<std::string()>& csv);

// Saves `csv` to `path` as SaveCsvFile does, on the slot's thread with its
// progress box; a failure shows in the error box.
void SaveCsvInBackground(SaveSlot& slot, const QString& path, std::string csv);

// Saves `bytes` to `path` as they are (JSON Lines keep their '\n'), on the
// slot's thread, replacing the file only once all of it was written.
void SaveBytesInBackground(SaveSlot& slot, const QString& path, std::string bytes);

// Writes `csv` (lines ending in '\n') to `path` as the log's save does: each
// '\n' becomes CR LF and the file is replaced only once all of it was
// written. Throws LogSaveError.
void SaveCsvFile(const QString& path, const std::string& csv);
