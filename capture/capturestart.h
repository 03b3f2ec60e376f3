// Looks at the start of a capture file before libpcap opens it, to tell a
// file that is no capture from one cut short inside its file header, which
// libpcap reports alike, in words only.
#pragma once

#include <cstdint>
#include <cstdio>

enum class CaptureStart {
    Whole,      // a pcap file header or a pcapng section up to its first interface
    Cut,        // begins as pcap or pcapng but ends inside that
    NotCapture, // begins as neither
};

// Reads from the start of `file`, `fileBytes` long, and seeks back there.
CaptureStart LookAtCaptureStart(std::FILE* file, std::uint64_t fileBytes);
