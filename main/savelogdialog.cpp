/*
 * A save dialog that always uses Qt's own widget, with one name filter and a default suffix, and
 * with the overwrite prompt turned off. chosenFile returns the first selected path or an empty
 * string. offerName presets the name box before the next opening. accept keeps the dialog open,
 * with a warning, when the named file's folder does not exist.
 */
#include "main/savelogdialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

SaveLogDialog::SaveLogDialog(QWidget* parent, const QString& nameFilter,
                             const QString& defaultSuffix)
    : QFileDialog(parent) {
    // Qt's own dialog on every desktop, so that it behaves the same everywhere.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);
    setOption(QFileDialog::HideNameFilterDetails);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilter(nameFilter);
    setDefaultSuffix(defaultSuffix);
    setSizeGripEnabled(true);
}

QString SaveLogDialog::chosenFile() const {
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

void SaveLogDialog::offerName(const QString& path) {
    selectFile(path);
    // Given no name, selectFile leaves whatever was typed last time.
    if (path.isEmpty())
        if (auto* nameBox = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            nameBox->clear();
}

void SaveLogDialog::accept() {
    const QString file = chosenFile();
    // Empty names and directories go on to QFileDialog::accept unchanged. For "/tmp/none/log.txt"
    // with no "/tmp/none", the warning appears and the dialog stays open.
    if (!file.isEmpty() && !QFileInfo(file).isDir() && !QFileInfo(file).absoluteDir().exists()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("The folder of \"%1\" does not exist.")
                            .arg(QDir::toNativeSeparators(file)),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText); // a file name, never markup
        box.exec();
        return;
    }
    QFileDialog::accept();
}
