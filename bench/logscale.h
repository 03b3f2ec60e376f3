// The log pane at scale: many flow lines appended in receive-sized batches,
// the memory they take, and saving them against a plain write.
#pragma once

#include <QString>

// Prints one line of name=value pairs; returns the process exit code.
int RunLogScale(long long lines, const QString& dir);
