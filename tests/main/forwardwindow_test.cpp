// "Forward to..." in the View menu: the targets are remembered in a section
// of their own, every datagram received is sent on to them, and the Exporters
// window's This computer line counts what was sent and not sent.
#include "interceptors.h"
#include "support/datagrambuilder.h"
#include "support/loopback.h"

#include "main/exporterswindow.h"
#include "main/forwarddialog.h"
#include "main/main.h"
#include "settings/settingsfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "main/wholenumberspinbox.h"

#include <poll.h>

namespace {

// Types `targets` into the dialog and presses OK; returns what the problem
// line then says (empty when the dialog closed).
void AnswerForwardDialog(const QString& targets, QString& problem) {
    AnswerNextModal([targets, &problem](QWidget* modal) {
        auto* dialog = qobject_cast<ForwardDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Forward to"));
        EXPECT_FALSE(dialog->TargetsBox->accessibleName().isEmpty());
        dialog->TargetsBox->setPlainText(targets);
        dialog->accept();
        problem = dialog->ProblemLabel->text();
        if (dialog->isVisible())
            dialog->reject();
    });
}

TEST(ForwardTo, RemembersItsTargetsAndSendsEveryDatagramOnCountedOnThisComputerLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settings = dir.filePath(QStringLiteral("halvoren.ini"));
    TForm1 form(settings, [] { return std::vector<std::string>{"127.0.0.1"}; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.ForwardTo1->text(), QStringLiteral("Forward to..."));

    // A target that does not read keeps the dialog open and is not written.
    QString problem;
    AnswerForwardDialog(QStringLiteral("127.0.0.1"), problem);
    form.ForwardTo1->trigger();
    EXPECT_EQ(problem, QStringLiteral("127.0.0.1: give the port after a colon, as in "
                                      "127.0.0.1:2055"));
    EXPECT_TRUE(ReadForwardSettings(settings).targets.empty());

    // A port nobody listens on, and one that takes what comes.
    LoopbackPort taker;
    ASSERT_TRUE(taker.Bound());
    const int closed = FreeLoopbackPort();
    const QString targets =
        QStringLiteral("127.0.0.1:%1\n\n 127.0.0.1:%2 \n").arg(closed).arg(taker.Port());
    AnswerForwardDialog(targets, problem);
    form.ForwardTo1->trigger();
    EXPECT_EQ(problem, QString());
    const std::vector<std::string> remembered = ReadForwardSettings(settings).targets;
    ASSERT_EQ(remembered.size(), 2u);
    EXPECT_EQ(remembered[1], "127.0.0.1:" + std::to_string(taker.Port()));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("[forward]")) << "a section of its own";

    const int port = FreeLoopbackPort();
    form.ComboBox1->setCurrentIndex(1);
    form.JvSpinEdit1->setValue(port);
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(form.CheckBox1->isChecked());
    EXPECT_FALSE(form.ForwardTo1->isEnabled()) << "read at the start";

    form.Exporters1->trigger();
    auto* window = form.findChild<ExportersWindow*>();
    ASSERT_NE(window, nullptr);
    LoopbackSender exporter(port);
    V5 datagram;
    datagram.count = 1;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(exporter.Send(datagram.Build()));
    const QString sentOn =
        QStringLiteral("forwarded to 127.0.0.1:%1: 4 sent, 0 not sent").arg(taker.Port());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->ThisComputerLabel->text().contains(sentOn); }, 10000))
        << window->ThisComputerLabel->text().toStdString();
    // The closed port refuses some; the system says so.
    const QString refused = QStringLiteral("forwarded to 127.0.0.1:%1: ").arg(closed);
    const QString line = window->ThisComputerLabel->text();
    EXPECT_TRUE(line.contains(refused)) << line.toStdString();
    EXPECT_TRUE(line.contains(u"not sent (Socket Error # ")) << line.toStdString();

    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(form.ForwardTo1->isEnabled());
    form.close();
}

} // namespace
