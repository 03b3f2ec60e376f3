// The save dialog for the log: one file type, "Textfiles" (*.txt), ".txt"
// added to a name typed without an extension, no overwrite prompt, and the
// folder of the chosen name must exist. Saving a capture uses the same
// dialog with its own file type.
#pragma once

#include <QFileDialog>

class SaveLogDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit SaveLogDialog(QWidget* parent = nullptr,
                           const QString& nameFilter = QStringLiteral("Textfiles (*.txt)"),
                           const QString& defaultSuffix = QStringLiteral("txt"));

    // The chosen file, empty when none.
    QString chosenFile() const;
    // Opens next with `path` in the name box, or with an empty one.
    void offerName(const QString& path);

public slots:
    void accept() override;
};
