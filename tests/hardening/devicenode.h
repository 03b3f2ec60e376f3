// Test helper: a private copy of a character device (/dev/null, /dev/full)
// in a test's own folder, so that a test can point a file path at it without
// touching the system's own node. Needs the right to create device nodes.
#pragma once

#include <QFileInfo>
#include <QString>

#include <sys/stat.h>
#include <sys/sysmacros.h>

enum class Device { Null = 3, Full = 7 }; // minor numbers of the memory devices

// Creates the node at `path`; false when this process may not.
inline bool MakeDeviceNode(const QString& path, Device device) {
    return ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666,
                   makedev(1, static_cast<unsigned>(device))) == 0;
}

// True while `path` is still a character device (and not, say, a file put in its place).
inline bool IsCharacterDevice(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISCHR(info.st_mode);
}
