// The Datagram window following the log's current line while the log is
// scrolled page by page: the window thread's longest stall, each step
// landing on a line of another kept datagram, which the window decodes and
// shows once the caret rests.
#pragma once

#include <QString>

struct DatagramFollowConfig {
    QString dir; // the settings file goes there
    QString nfsimPath;
    int port = 39555;
    long long datagrams = 20000; // IPFIX datagrams kept and paged through
    int records = 30;            // flows per datagram
    int steps = 300;             // scroll steps
    // Pages a step scrolls: enough that the steps cover more than one of
    // the ring's 1 MiB chunks, whose later datagrams cost the most to show.
    int pagesPerStep = 8;
    int stepMs = 80; // between steps: longer than the follow timer's rest
};

// Prints one "datagramfollow ..." line of name=value pairs; returns the exit
// code.
int RunDatagramFollow(const DatagramFollowConfig& config);
