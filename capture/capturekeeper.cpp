/*
 * Copies datagrams into in-memory chunks and has a writer thread move full chunks into a ring of
 * fixed-size slots in an unlinked file. Keep appends records to current_ under mutex_, and
 * HandOverChunk queues a full chunk in full_ and starts the writer when it is not running.
 * WriteChunks writes full_.front() into slot nextSlot_ outside the lock with writing_ set, then
 * gives the slot a new generation and returns the chunk to free_. Readers snapshot slot infos and
 * copy the in-memory chunks under the lock, then pread slots and discard any whose generation
 * changed meanwhile. Reset must come before Keep: until then slotCount_ is 0 and nothing is kept.
 */
#include "capture/capturekeeper.h"

#include "logstore/unlinkedfile.h"
#include "netflow/messagedecoder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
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
    std::uint64_t number;
    std::uint8_t source[16];
    std::uint8_t destination[16];
};

} // namespace

// An empty FileWrite falls back to ::pwrite, so write_ is always callable.
CaptureKeeper::CaptureKeeper(QString folder, FileWrite write)
    : folder_(std::move(folder)), write_(write ? std::move(write) : FileWrite(::pwrite)) {}

CaptureKeeper::~CaptureKeeper() {
    StopWriter();
    if (fd_ >= 0)
        ::close(fd_);
}

void CaptureKeeper::StopWriter() {
    {
        std::lock_guard lock(mutex_);
        // stop_ is set under mutex_ so the writer's wait predicates see it together with the
        // notify.
        stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable())
        writer_.join();
    // Cleared after the join so that the next HandOverChunk can start a new writer.
    stop_ = false;
}

void CaptureKeeper::Reset(std::uint64_t capBytes) {
    // The writer is stopped first so that no write touches slots_ or the chunks while they are
    // reset.
    StopWriter();
    std::lock_guard lock(mutex_);
    // For example, capBytes 5,500,000 gives 5 slots of 1,048,576 bytes, capBytes 100 gives 1 slot,
    // and 0 turns keeping off.
    slotCount_ = capBytes == 0 ? 0 : std::max<std::uint64_t>(1, capBytes / kChunkBytes);
    slots_.assign(slotCount_, Slot{});
    nextSlot_ = 0;
    fileError_.clear();
    notKept_ = 0;
    keptCount_ = 0;
    // Every chunk, queued or being filled, goes back to the pool and its contents are dropped.
    for (auto& chunk : full_)
        free_.push_back(std::move(chunk));
    full_.clear();
    if (current_)
        free_.push_back(std::move(current_));
    if (slotCount_ == 0) {
        free_.clear();
        // With keeping off, the buffers are freed and the file shrinks to zero length.
        if (fd_ >= 0) [[maybe_unused]]
            const int ignored = ::ftruncate(fd_, 0);
        return;
    }
    // Tops the pool up to kChunksInMemory chunks, so the 1 MiB buffers are allocated here and
    // never in Keep.
    while (free_.size() < kChunksInMemory)
        free_.push_back(std::make_unique<Chunk>());
    for (auto& chunk : free_)
        chunk->info = ChunkInfo{};
    current_ = std::move(free_.back());
    free_.pop_back();
}

void CaptureKeeper::Keep(const CapturedDatagram& datagram, const netflow::MessageDecoder* decoder) {
    const std::size_t recordBytes = sizeof(RecordHeader) + datagram.payload.size();
    {
        std::lock_guard lock(mutex_);
        // A record larger than a chunk could fit in no chunk, so it is dropped without being
        // counted in notKept_.
        if (slotCount_ == 0 || recordBytes > kChunkBytes || stop_)
            return;
        // A record that does not fit closes the chunk. When no free chunk exists, the datagram is
        // dropped and counted by HandOverChunk.
        if (current_->info.bytes + recordBytes > kChunkBytes && !HandOverChunk())
            return;
        // The first datagram of a chunk records its number and the decoder state before it, so
        // ForEachNear can restart decoding at this chunk.
        if (current_->info.datagrams == 0) {
            // Templates rarely change: the state shares what did not.
            current_->info.firstNumber = datagram.number;
            current_->info.state = decoder ? decoder->SaveState() : nullptr;
        }
        RecordHeader header{};
        header.payloadBytes = static_cast<std::uint32_t>(datagram.payload.size());
        header.ipv6 = datagram.ends.ipv6;
        header.sourcePort = datagram.ends.sourcePort;
        header.destinationPort = datagram.ends.destinationPort;
        header.arrivalNs = datagram.arrivalNs;
        header.number = datagram.number;
        std::memcpy(header.source, datagram.ends.source.data(), 16);
        std::memcpy(header.destination, datagram.ends.destination.data(), 16);
        // The record is laid out as header then payload at the chunk's fill point; ForEachIn reads
        // it back in the same layout.
        char* at = current_->bytes.get() + current_->info.bytes;
        std::memcpy(at, &header, sizeof header);
        std::memcpy(at + sizeof header, datagram.payload.data(), datagram.payload.size());
        current_->info.bytes += recordBytes;
        current_->info.lastNumber = datagram.number;
        ++current_->info.datagrams;
    }
    // This is a tally read with relaxed loads, so it is updated outside the lock.
    keptCount_.fetch_add(1, std::memory_order_relaxed);
}

// Under mutex_: queues the full chunk for the writer and starts a free one.
bool CaptureKeeper::HandOverChunk() {
    if (free_.empty()) {
        // No free chunk means every other chunk is waiting for the writer. current_ stays full and
        // unchanged.
        notKept_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    full_.push_back(std::move(current_));
    current_ = std::move(free_.back());
    free_.pop_back();
    current_->info = ChunkInfo{};
    // The writer starts on the first full chunk after construction or after StopWriter.
    if (!writer_.joinable())
        writer_ = std::thread(&CaptureKeeper::WriteChunks, this);
    wake_.notify_one();
    return true;
}

void CaptureKeeper::WriteChunks() {
    std::unique_lock lock(mutex_);
    // What is queued stays in memory, readable, and is tried again after a
    // pause; meanwhile datagrams that find no free chunk are counted.
    const auto failed = [&](std::string why) {
        fileError_ = std::move(why);
        written_.notify_all();
        // Waits kRetryMs, or less when stopped, before the loop retries. The notify on written_
        // lets WaitWritten return instead of blocking on a failing file.
        wake_.wait_for(lock, std::chrono::milliseconds(kRetryMs), [this] { return stop_; });
    };
    for (;;) {
        // A stop ends the thread even with chunks still queued; Reset then returns them to the
        // pool.
        wake_.wait(lock, [this] { return stop_ || (!full_.empty() && !writing_); });
        if (stop_)
            return;
        if (fd_ < 0) {
            std::string why;
            // The file is opened on the first chunk to write, and a failed open is retried like a
            // failed write.
            fd_ = OpenUnlinkedFile(folder_, "trevanix-capture", why);
            if (fd_ < 0) {
                failed(why);
                continue;
            }
        }
        // The reference stays valid after unlocking because only this thread pops full_, and Reset
        // joins this thread before touching full_.
        Chunk& chunk = *full_.front();
        const std::size_t slot = nextSlot_;
        // Tells readers that this slot is being overwritten, because its generation changes only
        // after the write.
        writing_ = true;
        lock.unlock();
        // Slot i starts at byte i times kChunkBytes; for example, slot 3 starts at 3,145,728.
        const off_t at = static_cast<off_t>(slot) * static_cast<off_t>(kChunkBytes);
        std::size_t done = 0;
        int failure = 0;
        while (done < chunk.info.bytes) {
            const ssize_t written = write_(fd_, chunk.bytes.get() + done, chunk.info.bytes - done,
                                           at + static_cast<off_t>(done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write that returns 0 bytes would loop forever, so it is reported as ENOSPC.
                failure = written < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        lock.lock();
        writing_ = false;
        if (failure != 0) {
            // The slot's old datagrams may be partly written over: drop them.
            keptCount_.fetch_sub(slots_[slot].info.datagrams, std::memory_order_relaxed);
            slots_[slot] = Slot{};
            // The chunk stays at full_.front() and nextSlot_ is unchanged, so the same chunk is
            // retried into the same slot.
            failed(std::error_code(failure, std::generic_category()).message());
            continue;
        }
        fileError_.clear();
        Slot& target = slots_[slot];
        // The slot's previous chunk is forgotten as the new one takes its place, so KeptCount
        // drops by that chunk's datagrams.
        keptCount_.fetch_sub(target.info.datagrams, std::memory_order_relaxed);
        // A new generation lets Read see that the slot changed after its snapshot.
        target = {++generation_, std::move(chunk.info)};
        chunk.info = ChunkInfo{};
        // With 5 slots, slot 4 is followed by slot 0, which overwrites the oldest chunk.
        nextSlot_ = (nextSlot_ + 1) % slotCount_;
        free_.push_back(std::move(full_.front()));
        full_.pop_front();
        if (full_.empty())
            written_.notify_all();
    }
}

void CaptureKeeper::WaitWritten() {
    std::unique_lock lock(mutex_);
    // Also returns when no writer exists, since no thread would then empty full_.
    written_.wait(lock,
                  [this] { return full_.empty() || !fileError_.empty() || !writer_.joinable(); });
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> CaptureKeeper::KeptRanges() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const auto add = [&ranges](const ChunkInfo& info) {
        if (info.datagrams == 0)
            return;
        // Chunks whose numbers follow on join one range. For example, [1,40] followed by a chunk
        // with 41 to 90 gives [1,90], while a gap from dropped datagrams starts a new range.
        if (!ranges.empty() && ranges.back().second + 1 == info.firstNumber)
            ranges.back().second = info.lastNumber;
        else
            ranges.emplace_back(info.firstNumber, info.lastNumber);
    };
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        // nextSlot_ is the next slot to be overwritten, which makes it the oldest written slot.
        const Slot& slot = slots_[(nextSlot_ + i) % slots_.size()]; // oldest first
        // The slot the writer is filling holds neither its old datagrams
        // nor yet its new ones, which are still in full_.
        if (slot.generation != 0 && !(writing_ && &slot == &slots_[nextSlot_]))
            add(slot.info);
    }
    for (const auto& chunk : full_)
        add(chunk->info);
    if (current_)
        add(current_->info);
    return ranges;
}

void CaptureKeeper::ForEach(const Each& each) const {
    Read(
        [](const std::vector<ChunkInfo>& chunks) {
            // ForEach chooses every chunk and passes no DecoderStart.
            return std::pair<std::size_t, std::size_t>(0, chunks.size());
        },
        nullptr, each);
}

void CaptureKeeper::ForEachNear(std::uint64_t number, std::size_t before, const DecoderStart& start,
                                const Each& each) const {
    const auto choose = [&](const std::vector<ChunkInfo>& chunks) {
        // The newest chunk whose first datagram is at or before `number`.
        std::size_t holder = chunks.size();
        // Chunks are oldest first, so the last match is the newest chunk starting at or before
        // `number`.
        for (std::size_t i = 0; i < chunks.size(); ++i)
            if (chunks[i].datagrams > 0 && chunks[i].firstNumber <= number)
                holder = i;
        if (holder == chunks.size())
            return std::pair<std::size_t, std::size_t>(0, 0);
        // Steps back `before` chunks without going below 0, then further back to a chunk with a
        // saved state. For example, holder 5 and before 2 give 3, or 2 when chunk 3 has no state;
        // chunk 0 is used when no chunk has one.
        std::size_t first = holder - std::min(holder, before);
        while (first > 0 && !chunks[first].state)
            --first;
        return std::pair<std::size_t, std::size_t>(first, holder + 1);
    };
    Read(choose, start, each);
}

void CaptureKeeper::Read(const Choose& choose, const DecoderStart& start, const Each& each) const {
    // Every chunk oldest first: the ring's slots from the oldest, then those
    // in memory (waiting for the writer, then the one being filled).
    std::vector<ChunkInfo> chunks;
    std::vector<std::size_t> slotOf; // the ring's slot, or SIZE_MAX for one in memory
    std::vector<std::uint64_t> generations;
    std::vector<std::vector<char>> inMemory; // of the chosen ones in memory, in order
    int fd = -1;
    std::pair<std::size_t, std::size_t> range;
    {
        // Only the snapshot is taken under the lock; slots are read from the file after it is
        // released, so Keep and the writer never wait on those reads.
        std::lock_guard lock(mutex_);
        fd = fd_;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            const std::size_t index = (nextSlot_ + i) % slots_.size(); // oldest first
            if (slots_[index].generation == 0)
                continue;
            chunks.push_back(slots_[index].info);
            slotOf.push_back(index);
            generations.push_back(slots_[index].generation);
        }
        std::vector<const Chunk*> memory;
        for (const auto& chunk : full_)
            memory.push_back(chunk.get());
        if (current_)
            memory.push_back(current_.get());
        for (const Chunk* chunk : memory) {
            chunks.push_back(chunk->info);
            slotOf.push_back(SIZE_MAX);
            generations.push_back(0);
        }
        range = choose(chunks);
        for (std::size_t i = range.first; i < range.second; ++i)
            if (slotOf[i] == SIZE_MAX) {
                // In-memory chunks follow the slots, so index i maps to memory[i minus the slot
                // count]. Their bytes are copied because Keep keeps filling current_ and the
                // writer recycles full chunks.
                const Chunk* chunk = memory[i - (chunks.size() - memory.size())];
                inMemory.emplace_back(chunk->bytes.get(), chunk->bytes.get() + chunk->info.bytes);
            }
    }
    if (range.first >= range.second)
        return;
    // start receives the first chosen chunk's state, which is null when none was saved.
    if (start)
        start(chunks[range.first].state);
    std::vector<char> bytes(kChunkBytes);
    std::size_t nextInMemory = 0;
    for (std::size_t i = range.first; i < range.second; ++i) {
        if (slotOf[i] == SIZE_MAX) {
            const std::vector<char>& chunk = inMemory[nextInMemory++];
            ForEachIn(chunk.data(), chunk.size(), each);
            continue;
        }
        const std::size_t index = slotOf[i];
        const std::size_t size = chunks[i].bytes;
        const off_t at = static_cast<off_t>(index) * static_cast<off_t>(kChunkBytes);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got =
                ::pread(fd, bytes.data() + done, size - done, at + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            // A failed or short read leaves done below size, so the chunk is skipped below.
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        {
            // A slot the writer wrote over meanwhile, or is writing over now,
            // holds newer datagrams than this snapshot (or a mix); its old
            // ones are gone. The writer fills a slot outside the lock and
            // bumps its generation only afterwards, so the generation alone
            // does not tell.
            std::lock_guard lock(mutex_);
            const bool beingWritten = writing_ && nextSlot_ == index;
            if (beingWritten || slots_[index].generation != generations[i])
                continue;
        }
        if (done == size)
            ForEachIn(bytes.data(), done, each);
    }
}

void CaptureKeeper::ForEachIn(const char* bytes, std::size_t size, const Each& each) {
    std::size_t at = 0;
    // Parsing stops at a truncated header or payload. Each payload span points into `bytes` and is
    // valid only during its `each` call.
    while (at + sizeof(RecordHeader) <= size) {
        RecordHeader header;
        std::memcpy(&header, bytes + at, sizeof header);
        at += sizeof header;
        if (header.payloadBytes > size - at)
            return;
        CapturedDatagram datagram;
        datagram.arrivalNs = header.arrivalNs;
        datagram.number = header.number;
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

std::string CaptureKeeper::FileError() const {
    std::lock_guard lock(mutex_);
    return fileError_;
}

std::string KeepingProblems(std::uint64_t notKept, const std::string& fileError) {
    std::string text;
    // For example, 3 and "No space left on device" give "3 datagrams were not kept, keeping
    // paused: No space left on device".
    if (notKept > 0)
        text = std::to_string(notKept) + " datagrams were not kept";
    if (!fileError.empty())
        text += (text.empty() ? "" : ", ") + std::string("keeping paused: ") + fileError;
    return text;
}
