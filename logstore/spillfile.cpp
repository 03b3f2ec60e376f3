/*
 * Keeps log bytes in an unlinked scratch file and reads them back by offset. The file is opened on
 * the first Write. `end_` is the logical end, and every write goes there. Reset truncates the file
 * to zero, so offsets handed out before it no longer point at anything.
 */
#include "logstore/spillfile.h"

#include "logstore/unlinkedfile.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

} // namespace

SpillFile::SpillFile(QString folder) : folder_(std::move(folder)) {}

SpillFile::~SpillFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool SpillFile::Open() {
    if (fd_ < 0)
        fd_ = OpenUnlinkedFile(folder_, "trevanix-log", error_);
    return fd_ >= 0;
}

bool SpillFile::Write(std::string_view bytes, std::uint64_t& offset) {
    if (!Open())
        return false;
    // Writing at an explicit offset with pwrite, like Read's pread, leaves no shared file position
    // for the two to disturb.
    std::uint64_t at = end_;
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes zero bytes sets no errno, so it is reported as a full disk.
            error_ = Reason(written < 0 ? errno : ENOSPC);
            // Whatever part went in is given back.
            [[maybe_unused]] const int ignored = ::ftruncate(fd_, static_cast<off_t>(end_));
            return false;
        }
        at += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // `offset` and `end_` move only once every byte is in, so a failed Write leaves both as they
    // were. With `end_` at 100 and 40 bytes written, `offset` becomes 100 and `end_` 140.
    offset = end_;
    end_ = at;
    return true;
}

bool SpillFile::Read(std::uint64_t offset, char* out, std::size_t size) const {
    while (size > 0) {
        const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes read means end of file, so asking past what was written fails instead of
        // looping.
        if (got <= 0)
            return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void SpillFile::Reset() {
    if (fd_ >= 0) [[maybe_unused]]
        const int ignored = ::ftruncate(fd_, 0);
    end_ = 0;
}
