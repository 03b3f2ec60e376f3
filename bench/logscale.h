// The log at scale: flow lines appended to the log pane in receive-sized
// batches, what they take in memory, jumping through them, saving them.
#pragma once

#include <QString>

// Prints one "log ..." line of name=value pairs; returns the exit code.
// `saveRuns` saves and plain writes, alternating, reported as medians.
int RunLogScale(long long lineCount, const QString& dir, int saveRuns);
