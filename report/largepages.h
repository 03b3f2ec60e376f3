// Anonymous memory for large buffers. Fresh memory is dear: the system zeroes
// and maps each page the first time it is written, and on a virtual machine
// that costs more than filling it. A size that is a multiple of the large
// page is placed on a large page boundary and asked to be backed by large
// pages (one fault per 2 MiB instead of one per 4 KiB) where the system has
// them; without them it works all the same.
#pragma once

#include <cstddef>

inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// `bytes` rounded up to whole pages of the system.
std::size_t RoundUpToPages(std::size_t bytes);

// Maps `bytes` (a multiple of the page size, see RoundUpToPages); throws
// std::bad_alloc when the system has no room.
char* MapPages(std::size_t bytes);
void UnmapPages(char* data, std::size_t bytes);
