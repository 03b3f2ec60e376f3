#include "capture/capturekeeper.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A datagram whose payload starts with its sequence number, padded to `size`.
struct Numbered {
    std::vector<std::uint8_t> bytes;
    CapturedDatagram datagram;

    Numbered(std::uint32_t sequence, std::size_t size) : bytes(size, 0xab) {
        std::memcpy(bytes.data(), &sequence, sizeof sequence);
        datagram.arrivalNs = 1'700'000'000'000'000'000 + sequence;
        datagram.ends.sourcePort = static_cast<std::uint16_t>(sequence);
        datagram.payload = bytes;
    }
};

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
    EXPECT_EQ(keeper.Error(), "");
    const std::vector<std::uint32_t> kept = Sequences(keeper);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.size(), keeper.KeptCount());
    EXPECT_EQ(kept.back(), kCount - 1);
    for (std::size_t i = 1; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], kept[i - 1] + 1);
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
}

TEST_F(CaptureKeeperTest, AFileThatCannotBeWrittenStopsKeepingAndSaysWhy) {
    CaptureKeeper keeper(folder.filePath(QStringLiteral("gone")));
    keeper.Reset(8 * CaptureKeeper::kChunkBytes);
    for (std::uint32_t i = 0; i < 3000; ++i)
        keeper.Keep(Numbered(i, 1000).datagram);
    keeper.WaitWritten();
    EXPECT_TRUE(keeper.Error().starts_with("keeping stopped: No such file or directory"))
        << keeper.Error();
    // What was kept before still reads.
    const std::vector<std::uint32_t> kept = Sequences(keeper);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front(), 0u);
    EXPECT_EQ(kept.size(), keeper.KeptCount());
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
