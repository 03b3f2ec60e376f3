// End to end under load: the main window listening in the flow view while
// nfsim streams 30-record datagrams at a ladder of rates.
#pragma once

#include <QDir>
#include <QString>

#include <vector>

struct StreamLadderConfig {
    QString nfsimPath;
    int port = 0;
    std::vector<double> rates; // datagrams per second; 0 means as fast as nfsim can
    double seconds = 1;        // sending time per rate
    int refineSteps = 2;       // rungs halving the gap below the first loss
    long long minDatagrams = 20000;
    double fullSpeedRate = 300000; // datagrams a rate of 0 plans for per second
    QString settingsDir = QDir::tempPath();
    bool withoutWindow = false; // the collector alone, its lines only counted
    bool bareDrain = false;     // a bare receive loop, records only counted
    bool ipv6 = false;          // nfsim sends to ::1, where the target listens
    QString protocol = "v5";    // nfsim's --protocol: v5, v9 or ipfix
};

// Prints one line of name=value pairs per rate; returns the process exit code.
int RunStreamLadder(const StreamLadderConfig& config);
