#include "capture/capturekeeper.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Allocations on this thread while counting: the listener's Keep must make
// none for a datagram it cannot keep.
namespace {
thread_local bool countAllocations = false;
thread_local std::size_t allocations = 0;
} // namespace

void* operator new(std::size_t size) {
    if (countAllocations)
        ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

using namespace std::chrono_literals;

// A datagram whose payload starts with its sequence number, padded to `size`;
// numbered one past it, as the listener numbers from 1.
struct Numbered {
    std::vector<std::uint8_t> bytes;
    CapturedDatagram datagram;

    Numbered(std::uint32_t sequence, std::size_t size) : bytes(size, 0xab) {
        std::memcpy(bytes.data(), &sequence, sizeof sequence);
        datagram.arrivalNs = 1'700'000'000'000'000'000 + sequence;
        datagram.ends.sourcePort = static_cast<std::uint16_t>(sequence);
        datagram.payload = bytes;
        datagram.number = sequence + 1;
    }
};

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::uint32_t SequenceOf(const CapturedDatagram& datagram) {
    std::uint32_t sequence = 0;
    std::memcpy(&sequence, datagram.payload.data(), sizeof sequence);
    return sequence;
}

// Every kept datagram's sequence number, checking its other fields match.
std::vector<std::uint32_t> Sequences(const CaptureKeeper& keeper) {
    std::vector<std::uint32_t> sequences;
    keeper.ForEach([&](const CapturedDatagram& datagram) {
        const std::uint32_t sequence = SequenceOf(datagram);
        EXPECT_EQ(datagram.arrivalNs, 1'700'000'000'000'000'000 + sequence);
        EXPECT_EQ(datagram.ends.sourcePort, static_cast<std::uint16_t>(sequence));
        sequences.push_back(sequence);
    });
    return sequences;
}

// The keeper's file: its writes wait while held and fail for want of room
// while full.
class FakeDisk {
public:
    CaptureKeeper::FileWrite Write() {
        return [this](int fd, const void* bytes, std::size_t size, off_t at) -> ssize_t {
            std::unique_lock lock(mutex_);
            ++attempts_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            const bool full = full_;
            lock.unlock();
            if (full) {
                errno = ENOSPC;
                return -1;
            }
            return ::pwrite(fd, bytes, size, at);
        };
    }
    void Hold(bool held) { Set(held_, held); }
    void Fill(bool full) { Set(full_, full); }
    int Attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    // True once `count` writes were tried, false after 20 s without.
    bool WaitAttempts(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return attempts_ >= count; });
    }

private:
    void Set(bool& flag, bool value) {
        {
            std::lock_guard lock(mutex_);
            flag = value;
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int attempts_ = 0;
    bool held_ = false;
    bool full_ = false;
};

class CaptureKeeperTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QTemporaryDir folder;
};

TEST_F(CaptureKeeperTest, KeepsTheMostRecentUpToTheCapInOrder) {
    CaptureKeeper keeper(folder.path());
    keeper.Reset(2 * CaptureKeeper::kChunkBytes);
    constexpr std::uint32_t kCount = 6000; // about 6 MiB of 1000-byte datagrams
    for (std::uint32_t i = 0; i < kCount; ++i) {
        keeper.Keep(Numbered(i, 1000).datagram);
        if (i % 500 == 0)
            keeper.WaitWritten(); // a disk that keeps up
    }
    keeper.WaitWritten();
    EXPECT_EQ(keeper.FileError(), "");
    EXPECT_EQ(keeper.NotKept(), 0u);
    const std::vector<std::uint32_t> kept = Sequences(keeper);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.size(), keeper.KeptCount());
    EXPECT_EQ(kept.back(), kCount - 1);
    for (std::size_t i = 1; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], kept[i - 1] + 1);
    EXPECT_EQ(keeper.KeptRanges(), (Ranges{{kept.front() + 1, kCount}}));
    // Two chunks on file and the one being filled, never more.
    const std::size_t perChunk = CaptureKeeper::kChunkBytes / (1000 + 50);
    EXPECT_GT(kept.size(), 2 * perChunk);
    EXPECT_LE(kept.size(), 3 * perChunk);
    // No file is left in the folder: it was unlinked when opened.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    keeper.Reset(0);
    keeper.Keep(Numbered(1, 10).datagram);
    EXPECT_FALSE(keeper.Enabled());
    EXPECT_EQ(keeper.KeptCount(), 0u);
    EXPECT_TRUE(Sequences(keeper).empty());
    EXPECT_TRUE(keeper.KeptRanges().empty());
}

TEST_F(CaptureKeeperTest, AFileThatCannotBeMadeSaysWhyAndKeepsWhatIsInMemory) {
    CaptureKeeper keeper(folder.filePath(QStringLiteral("gone")));
    keeper.Reset(8 * CaptureKeeper::kChunkBytes);
    for (std::uint32_t i = 0; i < 3000; ++i)
        keeper.Keep(Numbered(i, 1000).datagram);
    keeper.WaitWritten();
    EXPECT_TRUE(keeper.FileError().starts_with("No such file or directory")) << keeper.FileError();
    EXPECT_EQ(keeper.NotKept(), 0u);
    // What was kept before still reads.
    const std::vector<std::uint32_t> kept = Sequences(keeper);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.size(), keeper.KeptCount());
}

TEST_F(CaptureKeeperTest, NotKeptIsCountedApartFromAFullDiskAndKeepingGoesOnWithRoomAgain) {
    FakeDisk disk;
    CaptureKeeper keeper(folder.path(), disk.Write());
    keeper.Reset(4 * CaptureKeeper::kChunkBytes);

    // The file falls behind: once every chunk in memory waits for it, the
    // datagrams that follow are counted, and cost no allocation.
    disk.Hold(true);
    std::uint32_t sent = 0;
    while (keeper.NotKept() == 0 && sent < 100'000)
        keeper.Keep(Numbered(sent++, 1000).datagram);
    const Numbered late(sent, 1000);
    countAllocations = true;
    for (int i = 0; i < 100; ++i)
        keeper.Keep(late.datagram);
    countAllocations = false;
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(keeper.NotKept(), 101u);
    EXPECT_EQ(keeper.KeptCount() + keeper.NotKept(), sent + 100u);
    EXPECT_EQ(keeper.FileError(), "");
    EXPECT_EQ(KeepingProblems(keeper.NotKept(), keeper.FileError()), "101 datagrams were not kept");

    // Then the disk is full: said so, tried again, and the count stays.
    disk.Fill(true);
    const int attempts = disk.Attempts();
    disk.Hold(false);
    ASSERT_TRUE(disk.WaitAttempts(attempts + 2));
    EXPECT_EQ(keeper.FileError(), "No space left on device");
    EXPECT_EQ(keeper.NotKept(), 101u);
    EXPECT_EQ(KeepingProblems(keeper.NotKept(), keeper.FileError()),
              "101 datagrams were not kept, keeping paused: No space left on device");

    // Room again: what waited goes to the file and keeping goes on.
    disk.Fill(false);
    for (int i = 0; i < 20'000 && !keeper.FileError().empty(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(keeper.FileError(), "");
    keeper.WaitWritten();
    keeper.Keep(Numbered(sent + 1, 1000).datagram);
    const std::vector<std::uint32_t> kept = Sequences(keeper);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), sent + 1);
    EXPECT_EQ(kept.size(), keeper.KeptCount());
    // The numbers not kept are a gap between the ranges kept.
    EXPECT_EQ(keeper.KeptRanges(), (Ranges{{kept.front() + 1, sent - 1}, {sent + 2, sent + 2}}));
    EXPECT_EQ(keeper.NotKept(), 101u);
    EXPECT_EQ(KeepingProblems(0, ""), "");
}

TEST_F(CaptureKeeperTest, ReadingWhileKeepingSeesWholeDatagramsInOrder) {
    CaptureKeeper keeper(folder.path());
    keeper.Reset(2 * CaptureKeeper::kChunkBytes);
    std::atomic<bool> done{false};
    // Joins on every way out of the test, a failed assertion too.
    std::jthread listener([&] {
        for (std::uint32_t i = 0; i < 40000; ++i) {
            keeper.Keep(Numbered(i, 200 + i % 700).datagram);
            if (i % 1000 == 0)
                keeper.WaitWritten();
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        const std::vector<std::uint32_t> kept = Sequences(keeper);
        for (std::size_t i = 1; i < kept.size(); ++i)
            ASSERT_LT(kept[i - 1], kept[i]);
        ++reads;
    }
    listener.join();
    EXPECT_EQ(Sequences(keeper).back(), 39999u);
}

} // namespace
