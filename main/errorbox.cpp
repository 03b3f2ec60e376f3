/*
 * Sends every error message through one replaceable presenter, which is by default a modal
 * critical box over the active window. The title is the program file's base name. The text gets a
 * closing full stop when it needs one.
 */
#include "main/errorbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <exception>
#include <utility>

namespace {

void ShowModalMessageBox(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Messages carry file names and the like, never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

ErrorBoxPresenter& CurrentPresenter() {
    // A function-local static is made on first use and is shared by ShowErrorBox and
    // SetErrorBoxPresenter.
    static ErrorBoxPresenter presenter = ShowModalMessageBox;
    return presenter;
}

} // namespace

QString ErrorBoxTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString ErrorBoxText(const QString& message) {
    // "Disk full" ends in 'd', which is above '.', so it becomes "Disk full."; a message ending in
    // ')' or '.' stays as it is.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ShowErrorBox(const QString& message) {
    CurrentPresenter()(ErrorBoxTitle(), ErrorBoxText(message));
}

void RunWithErrorBox(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
}

ErrorBoxPresenter SetErrorBoxPresenter(ErrorBoxPresenter presenter) {
    if (!presenter)
        presenter = ShowModalMessageBox;
    // The presenter that was in place is returned so a caller can put it back.
    return std::exchange(CurrentPresenter(), std::move(presenter));
}
