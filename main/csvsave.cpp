/*
 * Saves CSV text and raw bytes to files, either directly or as a job on a SaveSlot that counts
 * progress in bytes. The text is moved into the job so that it outlives the caller. It is handed
 * to the writer a megabyte at a time, so progress updates and Cancel can come between pieces. CSV
 * goes through SaveLogFile as the log does, while raw bytes go through SaveFileWith unchanged.
 * AskAndSaveCsv builds the table's text only once the user has picked a file.
 */
#include "main/csvsave.h"

#include "main/saveinprogress.h"
#include "main/savelogdialog.h"
#include "report/logfile.h"

SaveLogDialog* MakeCsvSaveDialog(QWidget* parent, const QString& objectName,
                                 const QString& accessibleName) {
    auto* dialog = new SaveLogDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAccessibleName(accessibleName);
    dialog->setNameFilter(QStringLiteral("CSV files (*.csv)"));
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    return dialog;
}

void AskAndSaveCsv(SaveLogDialog& dialog, QString& lastSaveName, SaveSlot& slot,
                   const std::function<std::string()>& csv) {
    dialog.selectFile(lastSaveName);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.chosenFile();
    if (path.isEmpty())
        return;
    // The name is remembered only after a non-empty choice, so a cancelled dialog keeps offering
    // the previous one.
    lastSaveName = path;
    // `csv()` runs only after a path is chosen, so cancelling costs no table text.
    SaveCsvInBackground(slot, path, csv());
}

namespace {

// Written a megabyte at a time, so that progress and Cancel come between.
constexpr std::size_t kCsvPieceBytes = 1u << 20;

void SaveCsvWith(const QString& path, std::string_view csv, SaveProgress* progress) {
    SaveLogFile(path, [csv, progress](const std::function<void(std::string_view)>& piece) {
        // A 2.5 MiB text goes as pieces of 1 MiB, 1 MiB and 0.5 MiB; an empty text hands over no
        // piece at all.
        for (std::size_t at = 0; at < csv.size(); at += kCsvPieceBytes) {
            const std::string_view part = csv.substr(at, kCsvPieceBytes);
            piece(part);
            if (progress != nullptr)
                progress->Add(part.size());
        }
    });
}

} // namespace

void SaveCsvFile(const QString& path, const std::string& csv) {
    SaveCsvWith(path, csv, nullptr);
}

void SaveCsvInBackground(SaveSlot& slot, const QString& path, std::string csv) {
    // The size is read in its own statement before the capture moves `csv`, because inside one
    // call the argument order is unspecified and could read a moved-from string.
    const std::uint64_t total = csv.size();
    slot.Start(path, total, SaveUnit::Bytes, [path, csv = std::move(csv)](SaveProgress& progress) {
        SaveCsvWith(path, csv, &progress);
    });
}

void SaveBytesInBackground(SaveSlot& slot, const QString& path, std::string bytes) {
    const std::uint64_t total = bytes.size();
    slot.Start(path, total, SaveUnit::Bytes,
               [path, bytes = std::move(bytes)](SaveProgress& progress) {
                   // Unlike SaveCsvWith, this goes through SaveFileWith and WriteAllOrThrow, so
                   // the bytes reach the file unchanged.
                   SaveFileWith(path, [&](QIODevice& device) {
                       for (std::size_t at = 0; at < bytes.size(); at += kCsvPieceBytes) {
                           const std::string_view part =
                               std::string_view(bytes).substr(at, kCsvPieceBytes);
                           WriteAllOrThrow(device, part.data(), static_cast<qint64>(part.size()));
                           progress.Add(part.size());
                       }
                   });
               });
}
