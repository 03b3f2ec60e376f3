#include "main/csvsave.h"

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

void AskAndSaveCsv(SaveLogDialog& dialog, QString& lastSaveName,
                   const std::function<std::string()>& csv) {
    dialog.selectFile(lastSaveName);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.chosenFile();
    if (path.isEmpty())
        return;
    lastSaveName = path;
    SaveCsvFile(path, csv());
}

void SaveCsvFile(const QString& path, const std::string& csv) {
    SaveLogFile(path, [&csv](const std::function<void(std::string_view)>& piece) { piece(csv); });
}
