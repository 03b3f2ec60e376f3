// Saving a large log while lines stream in: the window thread's longest
// stall from the click until the save has ended, and the file checked to hold
// exactly the lines there at the click.
#pragma once

#include <QString>

struct SaveStallConfig {
    long long lines = 10'000'000;
    QString dir;
    QString nfsimPath;
    int port = 39555;
    double rate = 50000; // datagrams/s
    int records = 30;    // flows per datagram
};

// Prints one "savestall ..." line of name=value pairs; returns the exit code.
int RunSaveStall(const SaveStallConfig& config);
