/*
 * Opens scratch files that have no name in the file system. Where O_TMPFILE is defined, the file
 * is an anonymous one; when that open fails, a named mkostemp file is made and unlinked at once.
 * ScratchFolder supplies the folder when the caller gives none.
 */
#include "logstore/unlinkedfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString ScratchFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache))
        return cache;
    return QDir::tempPath();
}

int OpenUnlinkedFile(const QString& folder, const char* namePrefix, std::string& error) {
    // With SIGXFSZ ignored, a write past the file size limit fails with an error instead of ending
    // the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const QByteArray path = QFile::encodeName(folder.isEmpty() ? ScratchFolder() : folder);
    int fd = -1;
#ifdef O_TMPFILE
    // This open can fail, for instance on a file system without anonymous files, and then the
    // named fallback below runs.
    fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        // No anonymous files here: a named one, removed at once.
        QByteArray pattern = path + '/' + namePrefix + "-XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(pattern.constData());
    }
    if (fd < 0)
        error = std::strerror(errno) + std::string(" (") + path.toStdString() + ")";
    return fd;
}
