/*
 * Maps anonymous read-write memory; sizes that are large-page multiples are trimmed to a
 * large-page-aligned start and advised toward large pages, and UnmapPages releases a mapping of
 * the same size.
 */
#include "report/largepages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

std::size_t RoundUpToPages(std::size_t bytes) {
    static const std::size_t page = [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
    }();
    // A size of zero still yields one page; with 4096-byte pages, a size of 5000 becomes 8192.
    return (bytes == 0 ? page : (bytes + page - 1) / page * page);
}

char* MapPages(std::size_t bytes) {
    const bool large = bytes % kLargePageBytes == 0;
    const std::size_t slack = large ? kLargePageBytes : 0;
    void* mapped =
        ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* start = static_cast<char*>(mapped);
    if (!large)
        return start;
    // Keep the large-page-aligned part of the mapping only.
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    // This is the distance from the mapping's start to the next 2 MiB boundary, and zero when the
    // start is already aligned; an address 4096 bytes past a boundary gives 2 MiB minus 4096.
    const std::size_t head = (kLargePageBytes - address % kLargePageBytes) % kLargePageBytes;
    if (head > 0)
        ::munmap(start, head);
    // The unused tail is unmapped, so exactly `bytes` stay mapped.
    if (slack - head > 0)
        ::munmap(start + head + bytes, slack - head);
    start += head;
#ifdef MADV_HUGEPAGE
    // Advice only: the memory is usable whatever the answer.
    (void)::madvise(start, bytes, MADV_HUGEPAGE);
#endif
    return start;
}

void UnmapPages(char* data, std::size_t bytes) {
    if (data != nullptr)
        ::munmap(data, bytes);
}
