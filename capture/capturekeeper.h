// Keeps the most recent datagrams up to a cap, for saving as a capture. The
// listener thread only copies each datagram into a chunk in memory; a thread
// of the keeper's own writes each full chunk into a ring of chunks in a file
// of our own, which is unlinked as soon as it is opened (like the log's spill
// file), so kept datagrams cost disk and page cache rather than the program's
// resident memory, never cost the listener a system call, and never outlive
// the program. When the file cannot be written (a full disk) the writer tries
// again every kRetryMs, so keeping goes on once there is room.
//
// Each chunk also keeps the listener's decoder state (its templates) as it
// was before the chunk's first datagram, so that a kept datagram is decoded
// from the start of its chunk, not from the ring's (ForEachNear).
#pragma once

#include "capture/captureddatagram.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace netflow {
class MessageDecoder;
struct DecoderState;
} // namespace netflow

class CaptureKeeper {
public:
    // Bytes per chunk: the unit of writing and of forgetting.
    static constexpr std::size_t kChunkBytes = 1 << 20;
    // Chunks in memory: the one being filled and those waiting to be written.
    static constexpr std::size_t kChunksInMemory = 8;
    // Pause before a failed write of the file is tried again.
    static constexpr int kRetryMs = 250;

    // Writes into the file as pwrite does (tests inject failures).
    using FileWrite = std::function<ssize_t(int fd, const void* bytes, std::size_t size, off_t at)>;

    // `folder` empty: the user's cache folder, as for the spill file.
    explicit CaptureKeeper(QString folder = {}, FileWrite write = {});
    ~CaptureKeeper();
    CaptureKeeper(const CaptureKeeper&) = delete;
    CaptureKeeper& operator=(const CaptureKeeper&) = delete;

    // Forgets everything and keeps up to `capBytes` from now on (rounded down
    // to whole chunks, at least one, plus the chunks in memory); 0 keeps
    // nothing. Not while Keep runs.
    void Reset(std::uint64_t capBytes);

    bool Enabled() const { return slotCount_ > 0; }

    // Listener thread: keeps one datagram, forgetting the oldest chunk when
    // the cap is reached. A datagram longer than a chunk is not kept, nor one
    // that finds every chunk in memory waiting for the file (counted in
    // NotKept(); nothing is allocated for it). `decoder`: the one about to
    // decode the datagram; when the datagram starts a chunk, the chunk keeps
    // the decoder's state (netflow::MessageDecoder::SaveState).
    void Keep(const CapturedDatagram& datagram, const netflow::MessageDecoder* decoder = nullptr);

    using Each = std::function<void(const CapturedDatagram&)>;
    using DecoderStart = std::function<void(const std::shared_ptr<const netflow::DecoderState>&)>;

    // Any thread, also while Keep runs: every kept datagram, oldest first.
    // Chunks that are written over while they are read are left out.
    void ForEach(const Each& each) const;

    // Any thread, also while Keep runs: the kept datagrams, oldest first,
    // from the start of a chunk with a decoder state at least `before`
    // chunks ahead of the chunk that holds datagram `number` (numbers grow in
    // the order kept), up to the end of that chunk. `start` is called once
    // first with that state, or with null when no such chunk has one: then
    // reading starts at the ring's start. Nothing is read when no kept
    // datagram has a number at or below `number`.
    void ForEachNear(std::uint64_t number, std::size_t before, const DecoderStart& start,
                     const Each& each) const;

    // Any thread: the numbers kept now, oldest first, as inclusive ranges
    // [first, last]; one per run of chunks whose numbers follow on.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> KeptRanges() const;

    // Waits until every full chunk went to the file, or its write failed.
    void WaitWritten();

    // Datagrams kept now (forgotten ones not counted). Any thread.
    std::uint64_t KeptCount() const { return keptCount_.load(std::memory_order_relaxed); }
    // Datagrams not kept since Reset because every chunk was waiting for the
    // file: it fell behind or could not be written. Any thread.
    std::uint64_t NotKept() const { return notKept_.load(std::memory_order_relaxed); }
    // Why the file cannot be written now ("No space left on device"); empty
    // while writing works. Any thread.
    std::string FileError() const;

private:
    // What a chunk holds, besides its bytes.
    struct ChunkInfo {
        std::size_t bytes = 0;
        std::uint64_t datagrams = 0;
        std::uint64_t firstNumber = 0; // of its first datagram
        std::uint64_t lastNumber = 0;  // of its last
        // The decoder's state before the first datagram; null when not given.
        std::shared_ptr<const netflow::DecoderState> state;
    };
    struct Slot {
        std::uint64_t generation = 0; // 0: never written
        ChunkInfo info;
    };
    struct Chunk {
        std::unique_ptr<char[]> bytes = std::make_unique<char[]>(kChunkBytes);
        ChunkInfo info;
    };
    // Chooses the chunks to read, [first, second), from every chunk's info,
    // oldest first.
    using Choose =
        std::function<std::pair<std::size_t, std::size_t>(const std::vector<ChunkInfo>&)>;

    bool HandOverChunk(); // under mutex_
    void WriteChunks();   // the writer thread
    void StopWriter();
    void Read(const Choose& choose, const DecoderStart& start, const Each& each) const;
    static void ForEachIn(const char* bytes, std::size_t size, const Each& each);

    QString folder_;
    FileWrite write_;
    int fd_ = -1;
    std::size_t slotCount_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;    // the writer: a chunk is waiting, or stop
    std::condition_variable written_; // WaitWritten: the queue went empty
    // Under mutex_: the chunk being filled, full chunks waiting for the
    // writer (oldest first), empty ones, the ring's slots and where the next
    // full chunk goes.
    std::unique_ptr<Chunk> current_;
    std::deque<std::unique_ptr<Chunk>> full_;
    std::vector<std::unique_ptr<Chunk>> free_;
    bool writing_ = false; // the writer holds full_.front() outside the lock
    std::vector<Slot> slots_;
    std::size_t nextSlot_ = 0;
    std::uint64_t generation_ = 0;
    std::string fileError_; // the writer's, set and cleared on its thread
    bool stop_ = false;
    std::thread writer_;
    std::atomic<std::uint64_t> keptCount_{0};
    std::atomic<std::uint64_t> notKept_{0};
};

// "<N> datagrams were not kept" and "keeping paused: <reason>", joined by
// ", "; empty while nothing was missed and the file can be written.
std::string KeepingProblems(std::uint64_t notKept, const std::string& fileError);
