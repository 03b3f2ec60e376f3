// Measures how long the thread it lives on fails to run its event loop: a
// fine-grained timer notes by how much each tick came later than due.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class StallMeter : public QObject {
public:
    explicit StallMeter(int intervalMs = 5, QObject* parent = nullptr);

    // Starts measuring afresh.
    void Start();
    void Stop();

    // Largest delay of a tick beyond its due time, in milliseconds.
    double WorstLatenessMs() const { return worstNs_ / 1e6; }

private:
    void Tick();

    int intervalMs_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 worstNs_ = 0;
};
