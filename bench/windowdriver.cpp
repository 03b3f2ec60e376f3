/*
 * Helpers a benchmark uses to drive the main window. ListenInFlowView shows the form, sets its
 * address, port and view controls, and starts listening through SetListening. RunEventsUntil pumps
 * the Qt event loop until a condition holds or time runs out, and LogLinesBelowHeader counts the
 * log pane's lines after its header.
 */
#include "windowdriver.h"

#include "main/logpane.h"
#include "main/tform1.h"
#include "main/wholenumberspinbox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalBlocker>
#include <QTimer>

#include <cstdio>
#include <exception>

long long LogLinesBelowHeader(const TForm1& form) {
    const LogStore& store = form.Memo1->store();
    long long blocks = static_cast<long long>(store.LineCount());
    // Every line ends in a line break, which leaves an empty last line.
    if (store.Line(store.LineCount() - 1).empty())
        --blocks;
    // The header line is taken off. For example, 4 stored lines whose last is empty give 3 blocks,
    // so 2 lines below the header.
    return blocks > 0 ? blocks - 1 : 0;
}

bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QTimer heartbeat; // makes the wait below come back regularly
    heartbeat.start(10);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        // WaitForMoreEvents blocks until some event arrives, and the heartbeat's timer events end
        // each block within 10 ms so the timeout is checked.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void SetListening(TForm1& form, bool on) {
    {
        // Blocking signals keeps setChecked from emitting anything, so the handler runs only
        // through the direct call below, where an exception it throws reaches the caller.
        const QSignalBlocker quiet(form.CheckBox1);
        form.CheckBox1->setChecked(on);
    }
    form.CheckBox1Click();
}

bool ListenInFlowView(TForm1& form, int port, bool decodeV9Ipfix) {
    form.show();
    // The condition never holds, so this always pumps events for the full 200 ms while the window
    // appears.
    RunEventsUntil([] { return false; }, 200);
    form.ComboBox1->setCurrentIndex(1); // 127.0.0.1
    form.JvSpinEdit1->setValue(port);
    form.CheckBox2->setChecked(true); // the flow view
    if (decodeV9Ipfix)
        form.DecodeV9Ipfix1->setChecked(true);
    try {
        SetListening(form, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_bench: cannot listen on port %d: %s\n", port, e.what());
        return false;
    }
    return true;
}
