/*
 * Tests of BlockMemory. Capacity is rounded up to 4096-byte pages, and appends can fill the block
 * exactly. A move leaves the source with no capacity. Blocks of kLargePageBytes start on a
 * large-page boundary. A freed block is kept in a process-wide pool and handed, empty, to the next
 * block of its size. The pool holds at most kPoolBytes, and EmptyPool clears it, so these tests
 * start from an empty pool.
 */
#include "logstore/blockmemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(BlockMemory, HoldsWhatIsAppendedAndRoundsItsRoomUpToWholePages) {
    BlockMemory memory(5000);
    EXPECT_GE(memory.capacity(), 5000u);
    EXPECT_EQ(memory.capacity() % 4096, 0u);
    memory.Append("first,");
    memory.Append("");
    // "first," takes 6 bytes, so capacity minus 6 fills the block to the last byte.
    memory.Append(std::string(memory.capacity() - 6, 'x'));
    EXPECT_EQ(memory.size(), memory.capacity());
    EXPECT_EQ(memory.View().substr(0, 7), "first,x");

    BlockMemory moved = std::move(memory);
    EXPECT_EQ(memory.capacity(), 0u);
    EXPECT_EQ(moved.View().substr(0, 6), "first,");
}

TEST(BlockMemory, LargeBlocksStartOnALargePageBoundary) {
    const BlockMemory memory(BlockMemory::kLargePageBytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.data()) % BlockMemory::kLargePageBytes, 0u);
}

// A freed block's memory serves the next block of its size instead of being
// faulted in again, and the pool keeps no more than its share.
TEST(BlockMemory, FreedMemoryIsReusedUpToThePoolsShare) {
    BlockMemory::EmptyPool();
    const char* first = nullptr;
    {
        BlockMemory memory(BlockMemory::kLargePageBytes);
        memory.Append("old bytes");
        first = memory.data();
    }
    EXPECT_EQ(BlockMemory::PooledBytes(), BlockMemory::kLargePageBytes);
    BlockMemory again(BlockMemory::kLargePageBytes);
    EXPECT_EQ(again.data(), first);
    // The reused memory still held "old bytes", but the new block starts with size 0.
    EXPECT_EQ(again.size(), 0u);
    EXPECT_EQ(BlockMemory::PooledBytes(), 0u);

    {
        // Makes at least one block more than the pool's share. When they are all freed together,
        // the pool must stop at kPoolBytes.
        std::vector<BlockMemory> many;
        for (std::size_t bytes = 0; bytes <= BlockMemory::kPoolBytes;
             bytes += BlockMemory::kLargePageBytes)
            many.emplace_back(BlockMemory::kLargePageBytes);
    }
    EXPECT_EQ(BlockMemory::PooledBytes(), BlockMemory::kPoolBytes);
    BlockMemory::EmptyPool();
    EXPECT_EQ(BlockMemory::PooledBytes(), 0u);
}
