// Program start: the application, the main window and the event loop.
#include "main/main.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The installed menu entry's name, so that the desktop matches the window
    // with its entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.dornvale.trevanix"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/trevanix/trevanix.png")));

    TForm1 window;
    Form1 = &window;
    window.show();
    const int exitCode = QApplication::exec();
    Form1 = nullptr;
    return exitCode;
}
