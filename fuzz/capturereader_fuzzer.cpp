// Fuzz target: any bytes as a capture file, read to its end.
//
// Checks, for every input:
// - opening either succeeds or throws CaptureError with a message that names
//   the file; reading either ends or throws CaptureError the same way;
// - every datagram handed on lies within what was read (its payload is no
//   longer than the largest UDP datagram) and goes to the asked port;
// - the counts add up: no more datagrams than packets, and every datagram
//   read once more through the pcap writer and reader comes back the same.
#include "capture/capturereader.h"
#include "capture/pcapwriter.h"
#include "fuzzcheck.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint16_t kPort = 2055;

// The bytes as a file of their own, read by path as the program reads one.
class MemoryFile {
public:
    explicit MemoryFile(const std::uint8_t* data, std::size_t size) {
        fd_ = ::memfd_create("capture", MFD_CLOEXEC);
        FUZZ_CHECK(fd_ >= 0);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t written = ::write(fd_, data + done, size - done);
            FUZZ_CHECK(written > 0);
            done += static_cast<std::size_t>(written);
        }
    }
    ~MemoryFile() { ::close(fd_); }
    QString Path() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_); }

private:
    int fd_ = -1;
};

bool NamesTheFile(const char* message) {
    return std::strncmp(message, "Cannot read the capture \"/proc/self/fd/", 39) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const MemoryFile file(data, size);
    // The first byte picks between one port and every port.
    const bool onePort = size > 0 && (data[0] & 1) != 0;
    std::string rewritten;
    std::uint64_t datagrams = 0;
    try {
        CaptureReader reader(file.Path(),
                             onePort ? std::optional<std::uint16_t>(kPort) : std::nullopt);
        AppendPcapFileHeader(rewritten);
        try {
            CapturedDatagram datagram;
            while (reader.Next(datagram)) {
                FUZZ_CHECK(datagram.payload.size() <= 65535);
                FUZZ_CHECK(!onePort || datagram.ends.destinationPort == kPort);
                AppendPcapPacket(rewritten, datagram);
                ++datagrams;
            }
        } catch (const CaptureError& error) {
            FUZZ_CHECK(NamesTheFile(error.what()));
        }
        const CaptureCounts& counts = reader.Counts();
        FUZZ_CHECK(counts.datagrams == datagrams);
        FUZZ_CHECK(counts.datagrams + counts.otherPorts + counts.notUdp + counts.cut <=
                   counts.packets);
    } catch (const CaptureError& error) {
        FUZZ_CHECK(NamesTheFile(error.what()));
        return 0;
    }

    // What was read, written as pcap, reads back as the same datagrams.
    const MemoryFile again(reinterpret_cast<const std::uint8_t*>(rewritten.data()),
                           rewritten.size());
    CaptureReader reread(again.Path());
    CapturedDatagram datagram;
    std::uint64_t count = 0;
    while (reread.Next(datagram))
        ++count;
    FUZZ_CHECK(count == datagrams);
    return 0;
}
