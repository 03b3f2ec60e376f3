// The decode trees of chosen datagrams of a capture, as text for scripts and
// bug reports: each datagram's summary as "#" lines, then its tree (see
// DecodeTreeText), then an empty line. Every datagram before the last chosen
// one is decoded, so that data sets find the templates sent before them.
#pragma once

#include "capture/capturereader.h"
#include "decode/datagramselection.h"
#include "report/datetimetext.h"

#include <cstdint>
#include <functional>
#include <string_view>

struct CaptureDumpOutcome {
    std::uint64_t datagrams = 0; // read from the capture
    std::uint64_t written = 0;   // trees written
};

// Throws CaptureError as the reader does.
CaptureDumpOutcome DumpCapture(CaptureReader& reader, const DatagramSelection& selection,
                               DateTimeText timeText,
                               const std::function<void(std::string_view text)>& write);
