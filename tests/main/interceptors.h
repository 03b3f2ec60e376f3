// Test helpers that take the place of the error box and the browser through
// the window's own hooks, and that answer a modal dialog once it is open.
#pragma once

#include "main/errorbox.h"
#include "main/saveinprogress.h"
#include "main/webpage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

struct ShownError {
    QString title;
    QString text;
};

// Records every error box instead of showing it.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder()
        : previous_(SetErrorBoxPresenter([this](const QString& title, const QString& text) {
              shown.push_back({title, text});
          })) {}
    ~ErrorBoxRecorder() { SetErrorBoxPresenter(previous_); }
    ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
    ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

    std::vector<ShownError> shown;

private:
    ErrorBoxPresenter previous_;
};

// Records every page the program asks the browser to open.
class WebPageRecorder {
public:
    WebPageRecorder()
        : previous_(SetWebPageOpener([this](const QUrl& url) {
              opened.push_back(url);
              return true;
          })) {}
    ~WebPageRecorder() { SetWebPageOpener(previous_); }
    WebPageRecorder(const WebPageRecorder&) = delete;
    WebPageRecorder& operator=(const WebPageRecorder&) = delete;

    std::vector<QUrl> opened;

private:
    WebPageOpener previous_;
};

// Once a modal widget is open, hands it to `answer`, which should close it;
// one left open is closed afterwards so that a failed expectation never leaves
// the test waiting. A slow machine may take a while to open a dialog, so the
// helper keeps looking for a generous minute before it gives up. Call before
// the code that opens it.
inline void AnswerNextModal(std::function<void(QWidget*)> answer) {
    auto timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, clock, answer] {
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (modal == nullptr && clock->elapsed() < 60000)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal == nullptr) {
            ADD_FAILURE() << "no modal window opened";
            return;
        }
        answer(modal);
        if (modal != nullptr && modal->isVisible()) {
            ADD_FAILURE() << "the modal window was left open";
            modal->close();
        }
    });
    timer->start();
}

// What a message box showed; filled in by AnswerNextMessageBox.
struct ShownMessageBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next modal with OK after recording it; it must be a message box
// whose only button is OK, showing its text as plain text (a file name such as
// "<b>x.txt" must not turn bold).
inline void AnswerNextMessageBox(ShownMessageBox& shown) {
    AnswerNextModal([&shown](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        shown = {box->windowTitle(), box->text(), box->icon()};
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        box->button(QMessageBox::Ok)->click();
    });
}

// Runs events until the save under way (if any) has ended and told its
// outcome; false when it did not end within a generous minute.
inline bool SaveEnds(const SaveSlot& saves) {
    return QTest::qWaitFor([&saves] { return !saves.Busy(); }, 60000);
}
