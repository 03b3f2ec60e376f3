#include "logstore/spillfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString DefaultFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache))
        return cache;
    return QDir::tempPath();
}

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
    if (fd_ >= 0)
        return true;
    // Going past a file size limit must fail the write, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    const QString folder = folder_.isEmpty() ? DefaultFolder() : folder_;
    const QByteArray path = QFile::encodeName(folder);
#ifdef O_TMPFILE
    fd_ = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) {
        // No anonymous files here: a named one, removed at once.
        QByteArray pattern = path + "/trevanix-log-XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0)
            ::unlink(pattern.constData());
    }
    if (fd_ < 0) {
        error_ = Reason(errno) + " (" + path.toStdString() + ")";
        return false;
    }
    return true;
}

bool SpillFile::Write(std::string_view bytes, std::uint64_t& offset) {
    if (!Open())
        return false;
    std::uint64_t at = end_;
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error_ = Reason(written < 0 ? errno : ENOSPC);
            // Whatever part went in is given back.
            [[maybe_unused]] const int ignored = ::ftruncate(fd_, static_cast<off_t>(end_));
            return false;
        }
        at += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    offset = end_;
    end_ = at;
    return true;
}

bool SpillFile::Read(std::uint64_t offset, char* out, std::size_t size) const {
    while (size > 0) {
        const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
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
