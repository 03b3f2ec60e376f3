// Reads the UDP datagrams of a pcap or pcapng file with libpcap, in file
// order, optionally only those to one destination port.
#pragma once

#include "capture/captureddatagram.h"
#include "capture/packetdecode.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// Why a capture could not be read (in full); what() is the message for the
// user, naming the file and the problem.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a read found, beyond the datagrams it handed on.
struct CaptureCounts {
    std::uint64_t packets = 0;              // packets in the file read so far
    std::uint64_t datagrams = 0;            // UDP datagrams handed on
    std::uint64_t otherPorts = 0;           // UDP datagrams to another port
    std::uint64_t notUdp = 0;               // packets of other protocols
    std::uint64_t cut = 0;                  // UDP packets shorter than their headers say
    std::uint64_t incompleteFragmented = 0; // datagrams whose fragments never all came
};

class CaptureReader {
public:
    // Opens `path`. `port` empty takes every destination port. Throws
    // CaptureError: not readable, not a capture, cut short in its file header,
    // unsupported link type.
    explicit CaptureReader(const QString& path, std::optional<std::uint16_t> port = {});
    ~CaptureReader();
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // The next datagram, valid until the next call; false at the end of the
    // file. Throws CaptureError when the file is cut short or damaged; the
    // datagrams before stay read.
    bool Next(CapturedDatagram& datagram);

    const QString& Path() const { return path_; }
    const CaptureCounts& Counts() const { return counts_; }
    // How far into the file reading is, for progress.
    std::uint64_t BytesRead() const;
    std::uint64_t FileBytes() const { return fileBytes_; }

private:
    static constexpr std::size_t kReadBufferBytes = 1 << 20;

    [[noreturn]] void Fail(const std::string& problem) const;
    [[noreturn]] void FailClosingFile(const std::string& problem);

    QString path_;
    std::optional<std::uint16_t> port_;
    std::FILE* file_ = nullptr;
    // The stream's buffer; outlives pcap_, which closes the stream.
    std::unique_ptr<char[]> readBuffer_;
    struct Pcap;
    std::unique_ptr<Pcap> pcap_;
    std::unique_ptr<PacketDecoder> decoder_;
    std::uint64_t fileBytes_ = 0;
    CaptureCounts counts_;
    bool finished_ = false;
};

// "Cannot read the capture \"<path>\": <problem>."
std::string CaptureErrorMessage(const QString& path, const std::string& problem);
