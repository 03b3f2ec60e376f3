// Program start: the command line without a window when an option of ours is
// given, else the application, the main window and the event loop.
#include "main/main.h"
#include "main/commandline.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <unistd.h>

int main(int argc, char** argv) {
    if (WantsCommandLine(argc, argv)) {
        // Events only (the hand-over of lines); no widget is made.
        QCoreApplication app(argc, argv);
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        return RunCommandLine(arguments, stdout, stderr, ::isatty(STDERR_FILENO) == 1);
    }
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
