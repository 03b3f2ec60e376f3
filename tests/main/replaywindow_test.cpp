// "Replay Capture..." in the File menu: a target and a pace, then a progress
// box with Cancel while the window goes on.
#include "interceptors.h"
#include "support/loopback.h"

#include "capture/pcapwriter.h"
#include "main/main.h"
#include "main/replaydialog.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <poll.h>

namespace {

// `count` v5 headers from one exporter, `gapMs` apart.
QString WriteCapture(const QTemporaryDir& folder, int count, std::int64_t gapMs) {
    // Each payload is 24 zero bytes except byte 1, which sets the version field to 5.
    std::string capture;
    AppendPcapFileHeader(capture);
    for (int i = 0; i < count; ++i) {
        std::vector<std::uint8_t> payload(24, 0);
        payload[1] = 5;
        CapturedDatagram d;
        // Arrivals start at a fixed time and are spaced `gapMs` milliseconds apart, counted in
        // nanoseconds.
        d.arrivalNs = 1'700'000'000'000'000'000 + i * gapMs * 1'000'000;
        d.ends.source = {192, 0, 2, 10};
        d.ends.sourcePort = 5000;
        d.ends.destinationPort = 2055;
        d.payload = payload;
        AppendPcapPacket(capture, d);
    }
    const QString path = folder.filePath(QStringLiteral("replay.pcap"));
    QFile file(path);
    // An empty path means the capture could not be written.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(capture.data(), qint64(capture.size())) != qint64(capture.size()))
        return {};
    return path;
}

// Datagrams waiting on `socket` now.
int Waiting(int socket) {
    // Drains without blocking: poll with a zero timeout, then one recv per datagram. The one-byte
    // buffer is enough, because a datagram read counts once whatever its size.
    int count = 0;
    char byte;
    pollfd wait{socket, POLLIN, 0};
    while (::poll(&wait, 1, 0) == 1 && ::recv(socket, &byte, 1, 0) >= 0)
        ++count;
    return count;
}

// Queues answers for the next modal dialog. The target "nowhere" must be refused, leaving a
// problem text and the dialog still open; then the real target is accepted, at a rate of 0 when
// atOnce is set.
void AnswerReplayDialog(const QString& target, bool atOnce) {
    AnswerNextModal([target, atOnce](QWidget* modal) {
        auto* dialog = qobject_cast<ReplayDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->CapturePaceButton->isChecked()) << "the capture's pace by default";
        dialog->TargetBox->setText(QStringLiteral("nowhere"));
        dialog->accept();
        EXPECT_FALSE(dialog->ProblemLabel->text().isEmpty());
        dialog->TargetBox->setText(target);
        if (atOnce) {
            dialog->RateButton->setChecked(true);
            dialog->RateBox->setValue(0);
        }
        dialog->accept();
    });
}

TEST(ReplayCaptureWindow, SendsTheCaptureWithProgressAndCancel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TForm1 form(dir.filePath(QStringLiteral("halvoren.ini")),
                [] { return std::vector<std::string>{"127.0.0.1"}; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.ReplayCapture1->text(), QStringLiteral("Replay Capture..."));
    ErrorBoxRecorder errors;

    // A socket of ours to count what arrives.
    const int collector = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(collector, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(collector, reinterpret_cast<sockaddr*>(&address), &length);
    const QString target = QStringLiteral("127.0.0.1:%1").arg(ntohs(address.sin_port));

    // Fifty datagrams, 1 ms apart, sent at once.
    const QString quick = WriteCapture(dir, 50, 1);
    AnswerReplayDialog(target, true);
    form.ReplayCaptureFile(quick);
    // The menu item stays disabled while a replay is running.
    EXPECT_FALSE(form.ReplayCapture1->isEnabled()) << "one replay at a time";
    int arrived = 0;
    // Drains on every poll, so arrivals keep being counted until the menu comes back; one last
    // drain then catches any stragglers.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            arrived += Waiting(collector);
            return form.ReplayCapture1->isEnabled();
        },
        60000));
    arrived += Waiting(collector);
    EXPECT_EQ(arrived, 50);
    // Once the replay ends, its progress dialog is gone.
    EXPECT_EQ(form.findChild<QProgressDialog*>(QStringLiteral("SendingProgress")), nullptr);

    // An hour between datagrams: Cancel ends the wait.
    const QString slow = WriteCapture(dir, 3, 3'600'000);
    AnswerReplayDialog(target, false);
    form.ReplayCaptureFile(slow);
    auto* progress = form.findChild<QProgressDialog*>(QStringLiteral("SendingProgress"));
    ASSERT_NE(progress, nullptr);
    // The first datagram goes out at once; the second would come an hour later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Waiting(collector) == 1; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return progress->labelText().startsWith(u"1 datagrams sent to "); }, 60000));
    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    // Cancel must end the hour-long wait, re-enable the menu, and show no error boxes.
    cancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ReplayCapture1->isEnabled(); }, 60000));
    EXPECT_TRUE(errors.shown.empty());
    ::close(collector);
}

} // namespace
