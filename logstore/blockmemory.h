// The bytes of one block of compact lines: a buffer of fixed capacity that
// never moves while the block grows, so that readers on other threads can
// copy out of it under the store's lock.
//
// Fresh memory is dear (report/largepages.h), and a busy listener fills
// megabytes of log a second: so the memory of a freed block (spilled, or its
// log cleared) waits in a pool shared by every log for the next block, rather
// than going back to the system and being faulted in again.
#pragma once

#include "report/largepages.h"

#include <cstddef>
#include <string_view>

class BlockMemory {
public:
    // A capacity that is a multiple of it gets large pages.
    static constexpr std::size_t kLargePageBytes = ::kLargePageBytes;
    // Most memory the pool keeps for reuse.
    static constexpr std::size_t kPoolBytes = std::size_t{256} << 20;

    BlockMemory() = default;
    // Room for at least `capacity` bytes; throws std::bad_alloc when the
    // system has none.
    explicit BlockMemory(std::size_t capacity);
    ~BlockMemory() { Release(); }
    BlockMemory(BlockMemory&& other) noexcept;
    BlockMemory& operator=(BlockMemory&& other) noexcept;
    BlockMemory(const BlockMemory&) = delete;
    BlockMemory& operator=(const BlockMemory&) = delete;

    // Appends `bytes`, which must fit in the room left.
    void Append(std::string_view bytes);
    // Gives the memory back (to the pool when there is room) and leaves the
    // buffer empty, without room.
    void Release();

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view View() const { return {data_, size_}; }

    // Memory waiting in the pool now, and giving it back to the system.
    static std::size_t PooledBytes();
    static void EmptyPool();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
