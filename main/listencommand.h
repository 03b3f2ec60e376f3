// `trevanix --listen [ADDRESS]:PORT`: the listener without a window, writing
// what --read writes, until --duration, --datagrams or SIGINT/SIGTERM.
#pragma once

#include "main/commandline.h"

#include <cstdio>

// Returns the exit status, as Read's: 0, 1 for a failure of its own (the
// bind, a file), 3 when --findings found an error.
int Listen(const CommandLine& line, std::FILE* out, std::FILE* err);
