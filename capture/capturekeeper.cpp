#include "capture/capturekeeper.h"

#include "logstore/unlinkedfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// A kept datagram: this header, then its payload. Host byte order; the
// file is read only by the process that wrote it.
struct RecordHeader {
    std::uint32_t payloadBytes;
    std::uint8_t ipv6;
    std::uint16_t sourcePort;
    std::uint16_t destinationPort;
    std::int64_t arrivalNs;
    std::uint8_t source[16];
    std::uint8_t destination[16];
};

} // namespace

CaptureKeeper::CaptureKeeper(QString folder) : folder_(std::move(folder)) {}

CaptureKeeper::~CaptureKeeper() {
    if (fd_ >= 0)
        ::close(fd_);
}

void CaptureKeeper::Reset(std::uint64_t capBytes) {
    std::lock_guard lock(mutex_);
    slotCount_ = capBytes == 0 ? 0 : std::max<std::uint64_t>(1, capBytes / kChunkBytes);
    slots_.assign(slotCount_, Slot{});
    nextSlot_ = 0;
    chunkBytes_ = 0;
    chunkDatagrams_ = 0;
    error_.clear();
    keptCount_ = 0;
    if (slotCount_ == 0) {
        std::vector<char>().swap(chunk_);
        if (fd_ >= 0) [[maybe_unused]]
            const int ignored = ::ftruncate(fd_, 0);
        return;
    }
    chunk_.resize(kChunkBytes);
}

bool CaptureKeeper::OpenFile() {
    if (fd_ < 0)
        fd_ = OpenUnlinkedFile(folder_, "trevanix-capture", error_);
    return fd_ >= 0;
}

void CaptureKeeper::Keep(const CapturedDatagram& datagram) {
    const std::size_t recordBytes = sizeof(RecordHeader) + datagram.payload.size();
    std::lock_guard lock(mutex_);
    if (slotCount_ == 0 || !error_.empty() || recordBytes > kChunkBytes)
        return;
    if (chunkBytes_ + recordBytes > kChunkBytes) {
        FlushChunk();
        if (!error_.empty())
            return;
    }
    RecordHeader header{};
    header.payloadBytes = static_cast<std::uint32_t>(datagram.payload.size());
    header.ipv6 = datagram.ends.ipv6;
    header.sourcePort = datagram.ends.sourcePort;
    header.destinationPort = datagram.ends.destinationPort;
    header.arrivalNs = datagram.arrivalNs;
    std::memcpy(header.source, datagram.ends.source.data(), 16);
    std::memcpy(header.destination, datagram.ends.destination.data(), 16);
    char* at = chunk_.data() + chunkBytes_;
    std::memcpy(at, &header, sizeof header);
    std::memcpy(at + sizeof header, datagram.payload.data(), datagram.payload.size());
    chunkBytes_ += recordBytes;
    ++chunkDatagrams_;
    keptCount_.fetch_add(1, std::memory_order_relaxed);
}

// Under mutex_.
void CaptureKeeper::FlushChunk() {
    if (!OpenFile())
        return;
    const off_t at = static_cast<off_t>(nextSlot_) * static_cast<off_t>(kChunkBytes);
    std::size_t done = 0;
    while (done < chunkBytes_) {
        const ssize_t written =
            ::pwrite(fd_, chunk_.data() + done, chunkBytes_ - done, at + static_cast<off_t>(done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error_ = std::strerror(written < 0 ? errno : ENOSPC);
            return;
        }
        done += static_cast<std::size_t>(written);
    }
    Slot& slot = slots_[nextSlot_];
    keptCount_.fetch_sub(slot.datagrams, std::memory_order_relaxed);
    slot = {++generation_, chunkBytes_, chunkDatagrams_};
    nextSlot_ = (nextSlot_ + 1) % slotCount_;
    chunkBytes_ = 0;
    chunkDatagrams_ = 0;
}

void CaptureKeeper::ForEach(const std::function<void(const CapturedDatagram&)>& each) const {
    std::vector<Slot> ring;
    std::vector<std::size_t> order;
    std::vector<char> current;
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        fd = fd_;
        ring = slots_;
        for (std::size_t i = 0; i < ring.size(); ++i)
            order.push_back((nextSlot_ + i) % ring.size()); // oldest first
        current.assign(chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(chunkBytes_));
    }
    std::vector<char> chunk(kChunkBytes);
    for (const std::size_t index : order) {
        const Slot& slot = ring[index];
        if (slot.generation == 0)
            continue;
        const off_t at = static_cast<off_t>(index) * static_cast<off_t>(kChunkBytes);
        std::size_t done = 0;
        while (done < slot.bytes) {
            const ssize_t got =
                ::pread(fd, chunk.data() + done, slot.bytes - done, at + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        {
            // A chunk the listener wrote over meanwhile holds newer datagrams
            // than this snapshot; its old ones are gone.
            std::lock_guard lock(mutex_);
            if (slots_[index].generation != slot.generation)
                continue;
        }
        if (done == slot.bytes)
            ForEachIn(chunk.data(), done, each);
    }
    ForEachIn(current.data(), current.size(), each);
}

void CaptureKeeper::ForEachIn(const char* bytes, std::size_t size,
                              const std::function<void(const CapturedDatagram&)>& each) {
    std::size_t at = 0;
    while (at + sizeof(RecordHeader) <= size) {
        RecordHeader header;
        std::memcpy(&header, bytes + at, sizeof header);
        at += sizeof header;
        if (header.payloadBytes > size - at)
            return;
        CapturedDatagram datagram;
        datagram.arrivalNs = header.arrivalNs;
        datagram.ends.ipv6 = header.ipv6 != 0;
        datagram.ends.sourcePort = header.sourcePort;
        datagram.ends.destinationPort = header.destinationPort;
        std::memcpy(datagram.ends.source.data(), header.source, 16);
        std::memcpy(datagram.ends.destination.data(), header.destination, 16);
        datagram.payload = {reinterpret_cast<const std::uint8_t*>(bytes + at), header.payloadBytes};
        at += header.payloadBytes;
        each(datagram);
    }
}

std::string CaptureKeeper::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}
