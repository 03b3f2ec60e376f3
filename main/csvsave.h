// Saving a window's table as CSV: the save dialog, and the file written as
// the log is saved, so both windows that save CSV do it the same way.
#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;
class SaveLogDialog;

// The dialog for "Save as CSV...": CSV files, ".csv" added to a bare name.
SaveLogDialog* MakeCsvSaveDialog(QWidget* parent, const QString& objectName,
                                 const QString& accessibleName);

// Asks for a file, offering `lastSaveName`, and saves `csv()` there; does
// nothing when the user cancels. Throws LogSaveError as SaveCsvFile.
void AskAndSaveCsv(SaveLogDialog& dialog, QString& lastSaveName,
                   const std::function<std::string()>& csv);

// Writes `csv` (lines ending in '\n') to `path` as the log's save does: each
// '\n' becomes CR LF and the file is replaced only once all of it was
// written. Throws LogSaveError.
void SaveCsvFile(const QString& path, const std::string& csv);
