#include <QApplication>
#include <QPlainTextEdit>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit log;
    log.setWindowTitle("Dornvale Trevanix");
    log.show();
    return app.exec();
}
