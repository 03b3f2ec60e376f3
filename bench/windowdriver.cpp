#include "windowdriver.h"

#include "main/logpane.h"
#include "main/tform1.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalBlocker>
#include <QTimer>

long long LogLinesBelowHeader(const TForm1& form) {
    const LogStore& store = form.Memo1->store();
    long long blocks = static_cast<long long>(store.LineCount());
    // Every line ends in a line break, which leaves an empty last line.
    if (store.Line(store.LineCount() - 1).empty())
        --blocks;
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
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void SetListening(TForm1& form, bool on) {
    {
        const QSignalBlocker quiet(form.CheckBox1);
        form.CheckBox1->setChecked(on);
    }
    form.CheckBox1Click();
}
