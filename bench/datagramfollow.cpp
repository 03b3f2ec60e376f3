#include "datagramfollow.h"

#include "main/datagramwindow.h"
#include "main/logpane.h"
#include "main/tform1.h"
#include "main/wholenumberspinbox.h"
#include "stallmeter.h"
#include "windowdriver.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(widget, &release);
}

} // namespace

int RunDatagramFollow(const DatagramFollowConfig& config) {
    TForm1 form(QDir(config.dir).filePath(QStringLiteral("bench-settings.ini")),
                [] { return std::vector<std::string>{"127.0.0.1"}; });
    if (!ListenInFlowView(form, config.port, true))
        return 1;
    LogPane& pane = *form.Memo1;
    // The datagrams are kept as they come; the log then holds a line per record.
    QProcess sender;
    sender.setProgram(config.nfsimPath);
    sender.setArguments({"--port", QString::number(config.port), "--count",
                         QString::number(config.datagrams), "--records",
                         QString::number(config.records), "--rate", "20000", "--protocol", "ipfix",
                         "--seed", "7", "--quiet"});
    sender.start();
    const auto expected = static_cast<std::size_t>(config.datagrams * config.records);
    const bool sent = RunEventsUntil([&] { return sender.state() == QProcess::NotRunning; }, 60000);
    // A datagram the kernel dropped under load only makes the log shorter.
    RunEventsUntil([&] { return static_cast<std::size_t>(LogLinesBelowHeader(form)) >= expected; },
                   5000);
    const long long lines = LogLinesBelowHeader(form);
    if (!sent) {
        std::fprintf(stderr, "window_bench: nfsim did not finish\n");
        sender.kill();
        sender.waitForFinished();
        return 1;
    }

    // From the top, the window open on the first line, then page on down.
    pane.setFocus();
    PressKey(&pane, Qt::Key_Home, Qt::ControlModifier);
    form.Datagram1->trigger();
    RunEventsUntil([] { return false; }, 300);
    DatagramWindow* window = form.datagramWindow();
    const LogStore& store = pane.store();
    std::set<std::uint64_t> shown;
    std::set<std::uint64_t> visited; // the datagrams of the lines the caret rested on
    int steps = 0;
    StallMeter stalls;
    stalls.Start();
    QTimer pager;
    pager.setInterval(config.stepMs);
    QObject::connect(&pager, &QTimer::timeout, [&] {
        if (window->HasDatagram())
            shown.insert(window->Shown());
        if (steps == config.steps) {
            pager.stop();
            return;
        }
        for (int page = 0; page < config.pagesPerStep; ++page)
            PressKey(&pane, Qt::Key_PageDown);
        visited.insert(store.DatagramOfLine(pane.caret().line));
        ++steps;
    });
    pager.start();
    RunEventsUntil([&] { return !pager.isActive(); }, config.steps * config.stepMs * 20 + 10000);
    // The last step's datagram, once the caret rested.
    RunEventsUntil([] { return false; }, 100);
    stalls.Stop();
    if (window->HasDatagram())
        shown.insert(window->Shown());
    // The work of one follow alone, without the event loop around it: the
    // slowest of showing each datagram visited again, coming from another.
    double slowestShowMs = 0;
    std::uint64_t previous = 0;
    for (const std::uint64_t number : visited) {
        if (number == 0)
            continue;
        if (previous != 0) {
            window->ShowDatagram(previous);
            QElapsedTimer showing;
            showing.start();
            window->ShowDatagram(number);
            slowestShowMs = std::max(slowestShowMs, showing.nsecsElapsed() / 1e6);
        }
        previous = number;
    }
    SetListening(form, false);

    // The datagrams the caret rested on were shown (a page shorter than a
    // datagram's lines may rest on the same one twice); a step that a stall
    // of the machine cut shorter than the follow timer's rest may be passed.
    visited.erase(0);
    std::size_t followed = 0;
    for (const std::uint64_t number : visited)
        followed += shown.count(number);
    const bool ok =
        steps == config.steps && !visited.empty() && followed * 10 >= visited.size() * 9;
    std::printf(
        "datagramfollow datagrams=%lld lines=%lld steps=%d step_ms=%d datagrams_visited=%zu "
        "datagrams_followed=%zu datagram_follow_stall_ms=%.1f datagram_show_max_ms=%.1f "
        "ok=%d\n",
        config.datagrams, lines, steps, config.stepMs, visited.size(), followed,
        stalls.WorstLatenessMs(), slowestShowMs, ok ? 1 : 0);
    return ok ? 0 : 1;
}
