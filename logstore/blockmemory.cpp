/*
 * Page-backed byte blocks whose freed pages go to a process-wide pool, capped at kPoolBytes, to be
 * reused by a later block of exactly the same capacity instead of being unmapped and mapped again.
 * A move leaves the source empty, and Release hands the pages to the pool or unmaps them when the
 * pool is full. Every pool call takes its mutex, so blocks may be made and released on different
 * threads.
 */
#include "logstore/blockmemory.h"

#include "report/largepages.h"

#include <cassert>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Freed buffers by capacity, reused most recent first (their pages are the
// likeliest to still be in the caches).
class Pool {
public:
    char* Take(std::size_t capacity) {
        const std::lock_guard lock(mutex_);
        // Searches newest first and takes only an exact capacity match; std::next(it).base() is
        // the forward iterator to the same element.
        for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
            if (it->second == capacity) {
                char* data = it->first;
                free_.erase(std::next(it).base());
                bytes_ -= capacity;
                return data;
            }
        }
        return nullptr;
    }
    // False when the pool is full: the caller unmaps.
    bool Give(char* data, std::size_t capacity) {
        const std::lock_guard lock(mutex_);
        // The cap counts pooled bytes only, not blocks in use.
        if (bytes_ + capacity > BlockMemory::kPoolBytes)
            return false;
        free_.emplace_back(data, capacity);
        bytes_ += capacity;
        return true;
    }
    void Empty() {
        const std::lock_guard lock(mutex_);
        for (const auto& [data, capacity] : free_)
            UnmapPages(data, capacity);
        free_.clear();
        bytes_ = 0;
    }
    std::size_t Bytes() {
        const std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<char*, std::size_t>> free_;
    std::size_t bytes_ = 0;
};

Pool& ThePool() {
    // Never destroyed: blocks may be freed by other static objects' ends.
    static Pool* pool = new Pool;
    return *pool;
}

} // namespace

BlockMemory::BlockMemory(std::size_t capacity) {
    // The size is rounded before the lookup, so requests that round alike meet the pool's
    // exact-capacity match.
    capacity_ = RoundUpToPages(capacity);
    data_ = ThePool().Take(capacity_);
    if (data_ == nullptr)
        data_ = MapPages(capacity_);
}

BlockMemory::BlockMemory(BlockMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

BlockMemory& BlockMemory::operator=(BlockMemory&& other) noexcept {
    if (this != &other) {
        // This block's own pages go back before it takes the other's.
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void BlockMemory::Append(std::string_view bytes) {
    assert(bytes.size() <= capacity_ - size_);
    // An empty append returns before memcpy, so a block that has no data yet is never touched.
    if (bytes.empty())
        return;
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void BlockMemory::Release() {
    // The fields are zeroed afterwards, so a second Release does nothing.
    if (data_ != nullptr && !ThePool().Give(data_, capacity_))
        UnmapPages(data_, capacity_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

std::size_t BlockMemory::PooledBytes() {
    return ThePool().Bytes();
}

void BlockMemory::EmptyPool() {
    ThePool().Empty();
}
