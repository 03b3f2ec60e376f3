// The reference of the save benchmarks: writing as many bytes with plain
// write calls and making them durable, as a save does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Writes `size` bytes taken round from `sample` to `path`, then fsync; false
// on failure.
inline bool PlainWrite(const std::string& path, const std::string& sample, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < size;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(sample.size(), size - done));
        ok = ::write(fd, sample.data(), n) == ssize_t(n);
        done += n;
    }
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}
