// Program start: the application, the main window and the event loop.
#include "main/main.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/trevanix/trevanix.png")));

    TForm1 window;
    Form1 = &window;
    window.show();
    const int exitCode = QApplication::exec();
    Form1 = nullptr;
    return exitCode;
}
