// `trevanix --replay FILE --to HOST:PORT`: sends a capture to a collector.
#pragma once

#include "main/commandline.h"

#include <cstdio>

// Returns the exit status: 0, 1 when the capture could not be read or a
// send failed.
int Replay(const CommandLine& line, std::FILE* err);
