#include "report/uncachedfilewriter.h"

#include "report/largepages.h"
#include "report/logfile.h"

#include <QFileDevice>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kStreamWriteError[] = "Stream write error";

// The descriptor of a regular file written from its start with nothing
// buffered, or -1.
int PlainFileDescriptor(QIODevice& device) {
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (!file || file->pos() != 0 || file->bytesToWrite() != 0)
        return -1;
    const int fd = file->handle();
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return ::lseek(fd, 0, SEEK_CUR) == 0 ? fd : -1;
}

} // namespace

UncachedFileWriter::UncachedFileWriter(QIODevice& device) : device_(device) {
#ifdef O_DIRECT
    const int fd = PlainFileDescriptor(device);
    if (fd < 0)
        return;
    plainFlags_ = ::fcntl(fd, F_GETFL);
    if (plainFlags_ < 0)
        return;
    // Whole large pages, so page aligned as O_DIRECT wants, and cheap to
    // fault in (report/largepages.h).
    static_assert(kBlockBytes % kLargePageBytes == 0 && kLargePageBytes % kAlignment == 0);
    try {
        block_.reset(MapPages(kBlockBytes));
    } catch (const std::bad_alloc&) {
        return; // no room for the block: the bytes go through the page cache
    }
    if (::fcntl(fd, F_SETFL, plainFlags_ | O_DIRECT) == 0) {
        fd_ = fd;
        direct_ = true;
    }
#endif
}

void UncachedFileWriter::Unmap::operator()(char* data) const {
    UnmapPages(data, kBlockBytes);
}

UncachedFileWriter::~UncachedFileWriter() {
    StopUncached();
}

void UncachedFileWriter::Add(std::string_view bytes) {
    if (fd_ < 0) {
        WriteAllOrThrow(device_, bytes.data(), qint64(bytes.size()));
        return;
    }
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), kBlockBytes - used_);
        std::memcpy(block_.get() + used_, bytes.data(), take);
        used_ += take;
        bytes.remove_prefix(take);
        if (used_ == kBlockBytes) {
            used_ = 0;
            WriteBlock(block_.get(), kBlockBytes);
        }
    }
}

void UncachedFileWriter::Finish() {
    if (fd_ < 0)
        return;
    // The aligned part as it came, the tail through the page cache: O_DIRECT
    // takes whole blocks only.
    const std::size_t aligned = used_ / kAlignment * kAlignment;
    WriteBlock(block_.get(), aligned);
    const std::size_t tail = used_ - aligned;
    used_ = 0;
    StopUncached();
    WriteBlock(block_.get() + aligned, tail);
}

void UncachedFileWriter::WriteBlock(const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EINVAL && direct_) {
            // The file system took the flag but not the write: the page
            // cache it is.
            StopUncached();
            WriteBlock(bytes, size);
            return;
        }
        if (written <= 0)
            throw LogSaveError(kStreamWriteError);
        bytes += written;
        size -= std::size_t(written);
        if (direct_ && size % kAlignment != 0) // a short write left the rest unaligned
            StopUncached();
    }
}

void UncachedFileWriter::StopUncached() {
    if (!direct_)
        return;
    // Should the flag stay, the next write fails and says so.
    [[maybe_unused]] const int ignored = ::fcntl(fd_, F_SETFL, plainFlags_);
    direct_ = false;
}
