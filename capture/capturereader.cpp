/*
 * Reads a pcap or pcapng file and yields its UDP datagrams one at a time. The constructor opens
 * the file through stdio with a large buffer and checks its start with LookAtCaptureStart. It then
 * hands the stream to libpcap with nanosecond timestamps and builds a PacketDecoder for the link
 * type. Every failure throws CaptureError naming the absolute path. Next pulls packets until one
 * decodes to a datagram for the wanted port, counting the kinds it skips, and finishes fragment
 * reassembly once the file ends.
 */
#include "capture/capturereader.h"

#include "capture/capturestart.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <pcap/pcap.h>

struct CaptureReader::Pcap {
    pcap_t* handle = nullptr;
    ~Pcap() {
        if (handle != nullptr)
            pcap_close(handle); // closes the FILE too
    }
};

std::string CaptureErrorMessage(const QString& path, const std::string& problem) {
    return "Cannot read the capture \"" + QFileInfo(path).absoluteFilePath().toStdString() +
           "\": " + problem + ".";
}

CaptureReader::CaptureReader(const QString& path, std::optional<std::uint16_t> port)
    : path_(path), port_(port), pcap_(std::make_unique<Pcap>()) {
    const QFileInfo info(path);
    // Each Fail here throws, so the constructor stops at the first problem found.
    if (info.isDir())
        Fail("it is a folder");
    file_ = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (file_ == nullptr)
        Fail(std::strerror(errno));
    // libpcap reads record by record through the stream; the default buffer
    // of one file system block would cost a system call every few packets.
    // The buffer is ours: glibc ignores the size when it allocates one.
    readBuffer_ = std::make_unique<char[]>(kReadBufferBytes);
    std::setvbuf(file_, readBuffer_.get(), _IOFBF, kReadBufferBytes);
    if (info.size() == 0)
        FailClosingFile("the file is empty, not a capture");
    fileBytes_ = static_cast<std::uint64_t>(info.size());
    // The file's start is classified before libpcap sees it, so a cut file and a foreign file each
    // get their own message.
    if (const CaptureStart start = LookAtCaptureStart(file_, fileBytes_);
        start != CaptureStart::Whole)
        FailClosingFile(start == CaptureStart::Cut ? "cut short in its file header"
                                                   : "not a pcap or pcapng capture");
    char error[PCAP_ERRBUF_SIZE] = "";
    // Asking for nanosecond precision makes libpcap put nanoseconds in tv_usec, which Next relies
    // on.
    pcap_->handle =
        pcap_fopen_offline_with_tstamp_precision(file_, PCAP_TSTAMP_PRECISION_NANO, error);
    if (pcap_->handle == nullptr)
        FailClosingFile(std::string("not a capture libpcap reads (") + error + ")");
    const int dataLink = pcap_datalink(pcap_->handle);
    const std::optional<LinkType> link = LinkTypeOf(dataLink);
    if (!link) {
        const char* name = pcap_datalink_val_to_name(dataLink);
        Fail("unsupported link type " + std::to_string(dataLink) +
             (name != nullptr ? std::string(" (") + name + ")" : std::string()) +
             "; Ethernet, Linux cooked, raw IP and BSD loopback are read");
    }
    decoder_ = std::make_unique<PacketDecoder>(*link);
}

CaptureReader::~CaptureReader() = default;

void CaptureReader::Fail(const std::string& problem) const {
    throw CaptureError(CaptureErrorMessage(path_, problem));
}

void CaptureReader::FailClosingFile(const std::string& problem) {
    // libpcap closes the file only once it opened the capture.
    std::fclose(file_);
    file_ = nullptr;
    Fail(problem);
}

bool CaptureReader::Next(CapturedDatagram& datagram) {
    while (!finished_) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int result = pcap_next_ex(pcap_->handle, &header, &data);
        // At the end of a savefile pcap_next_ex returns PCAP_ERROR_BREAK. Fragments still waiting
        // are finished and counted as incomplete.
        if (result == PCAP_ERROR_BREAK) {
            finished_ = true;
            decoder_->Fragments().Finish();
            counts_.incompleteFragmented = decoder_->Fragments().Incomplete();
            return false;
        }
        if (result != 1) {
            const std::string reason = pcap_geterr(pcap_->handle);
            // libpcap reads the file through stdio: a record it could not
            // read in full ran into the end of the file.
            const bool atEnd = std::feof(pcap_file(pcap_->handle)) != 0;
            // finished_ is set before throwing, so any later Next returns false at once.
            finished_ = true;
            decoder_->Fragments().Finish();
            counts_.incompleteFragmented = decoder_->Fragments().Incomplete();
            if (atEnd)
                Fail("cut short after " + std::to_string(counts_.packets) + " packets");
            Fail("damaged after " + std::to_string(counts_.packets) + " packets (" + reason + ")");
        }
        ++counts_.packets;
        // With nanosecond precision asked for, tv_usec holds nanoseconds.
        // pcapng's 64-bit times may lie past what ns since 1970 can hold.
        std::int64_t timeNs = 0;
        // For example, tv_sec 1,700,000,000 and tv_usec 5 give 1,700,000,000,000,000,005 ns. A
        // tv_sec above about 9.2e9 overflows and is clamped to the int64 limit of its sign.
        if (__builtin_mul_overflow(std::int64_t(header->ts.tv_sec), 1'000'000'000, &timeNs) ||
            __builtin_add_overflow(timeNs, std::int64_t(header->ts.tv_usec), &timeNs))
            timeNs = header->ts.tv_sec < 0 ? INT64_MIN : INT64_MAX;
        const PacketResult decoded = decoder_->Decode({data, header->caplen}, timeNs, datagram);
        counts_.incompleteFragmented = decoder_->Fragments().Incomplete();
        switch (decoded) {
        case PacketResult::Datagram:
            // When a port was given, datagrams to other ports are counted and skipped.
            if (port_ && datagram.ends.destinationPort != *port_) {
                ++counts_.otherPorts;
                continue;
            }
            ++counts_.datagrams;
            return true;
        case PacketResult::Fragment:
            // The fragment is held by the decoder's reassembly and nothing is returned for it yet.
            continue;
        case PacketResult::NotUdp:
            ++counts_.notUdp;
            continue;
        case PacketResult::Cut:
            ++counts_.cut;
            continue;
        }
    }
    return false;
}

std::uint64_t CaptureReader::BytesRead() const {
    std::FILE* file = pcap_->handle != nullptr ? pcap_file(pcap_->handle) : nullptr;
    if (file == nullptr)
        return 0;
    // ftell gives the stream's logical position, meaning the bytes libpcap consumed rather than
    // those buffered ahead. A failed ftell reads as 0.
    const long at = std::ftell(file);
    return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}
