// `--read FILE --dump N...`: the decode trees of the chosen datagrams to
// standard output.
#pragma once

#include "capture/capturereader.h"
#include "decode/datagramselection.h"

#include <cstdio>

// Returns the exit status: read, bad usage (a datagram not in the capture)
// or capture failed.
int RunDump(CaptureReader& reader, const DatagramSelection& selection, std::FILE* out,
            std::FILE* err);
