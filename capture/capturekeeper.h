// Keeps the most recent datagrams up to a cap, for saving as a capture. The
// listener thread appends to a chunk in memory; each full chunk goes to a
// ring of chunks in a file of our own, which is unlinked as soon as it is
// opened (like the log's spill file), so kept datagrams cost disk and page
// cache rather than the program's resident memory, and never outlive it.
#pragma once

#include "capture/captureddatagram.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CaptureKeeper {
public:
    // Bytes per chunk: the unit of writing and of forgetting.
    static constexpr std::size_t kChunkBytes = 1 << 20;

    // `folder` empty: the user's cache folder, as for the spill file.
    explicit CaptureKeeper(QString folder = {});
    ~CaptureKeeper();
    CaptureKeeper(const CaptureKeeper&) = delete;
    CaptureKeeper& operator=(const CaptureKeeper&) = delete;

    // Forgets everything and keeps up to `capBytes` from now on (rounded down
    // to whole chunks, at least one, plus the chunk being filled); 0 keeps
    // nothing. Not while Keep runs.
    void Reset(std::uint64_t capBytes);

    bool Enabled() const { return slotCount_ > 0; }

    // Listener thread: keeps one datagram, forgetting the oldest chunk when
    // the cap is reached. A datagram longer than a chunk is not kept. When
    // the file cannot be written, keeping stops and Error() says why.
    void Keep(const CapturedDatagram& datagram);

    // Any thread, also while Keep runs: every kept datagram, oldest first.
    // Chunks that Keep overwrites while they are read are left out.
    void ForEach(const std::function<void(const CapturedDatagram&)>& each) const;

    // Datagrams kept now (forgotten ones not counted). Any thread.
    std::uint64_t KeptCount() const { return keptCount_.load(std::memory_order_relaxed); }
    // Why keeping stopped; empty while it works. Any thread.
    std::string Error() const;

private:
    struct Slot {
        std::uint64_t generation = 0; // 0: never written
        std::size_t bytes = 0;
        std::uint64_t datagrams = 0;
    };

    bool OpenFile();
    void FlushChunk();
    static void ForEachIn(const char* bytes, std::size_t size,
                          const std::function<void(const CapturedDatagram&)>& each);

    QString folder_;
    int fd_ = -1;
    std::size_t slotCount_ = 0;

    mutable std::mutex mutex_;
    // Under mutex_: the chunk being filled, the ring's slots and which slot
    // the next full chunk goes to.
    std::vector<char> chunk_;
    std::size_t chunkBytes_ = 0;
    std::uint64_t chunkDatagrams_ = 0;
    std::vector<Slot> slots_;
    std::size_t nextSlot_ = 0;
    std::uint64_t generation_ = 0;
    std::string error_;
    std::atomic<std::uint64_t> keptCount_{0};
};
