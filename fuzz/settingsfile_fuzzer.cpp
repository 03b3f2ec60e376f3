// Fuzz target: any bytes as the whole settings file.
//
// Checks, for every input:
// - reading never throws and gives some port and bindip;
// - writing new values into that file succeeds and reads back as written,
//   whatever else the file holds;
// - writing the same values again changes no byte;
// - writing back the values just read keeps them.
#include "fuzzcheck.h"
#include "settings/settingsfile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <exception>

namespace {

QString TempRoot() {
    // A memory-backed folder keeps the many small writes cheap.
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                     : QDir::tempPath();
}

void WriteFile(const QString& path, const std::uint8_t* data, std::size_t size) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
               static_cast<qint64>(size));
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

bool Writes(const QString& path, std::int32_t port, std::int32_t bindip) {
    try {
        WriteLocalSettings(path, port, bindip);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Values to write, taken from the input so they vary with it.
std::int32_t ValueFrom(const std::uint8_t* data, std::size_t size, std::size_t from) {
    std::uint32_t value = 0x5A5A0000u + static_cast<std::uint32_t>(size);
    for (std::size_t i = from; i < size && i < from + 4; ++i)
        value = value << 8 | data[i];
    return static_cast<std::int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder(TempRoot() + QStringLiteral("/settingsfile-fuzz-XXXXXX"));
    FUZZ_CHECK(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("halvoren.ini"));

    WriteFile(path, data, size);
    const LocalSettings read = ReadLocalSettings(path);

    const std::int32_t port = ValueFrom(data, size, 0);
    const std::int32_t bindip = ValueFrom(data, size, 4);
    FUZZ_CHECK(Writes(path, port, bindip));
    const LocalSettings written = ReadLocalSettings(path);
    FUZZ_CHECK(written.port == port);
    FUZZ_CHECK(written.bindip == bindip);

    const QByteArray once = ReadFile(path);
    FUZZ_CHECK(Writes(path, port, bindip));
    FUZZ_CHECK(ReadFile(path) == once);

    WriteFile(path, data, size);
    FUZZ_CHECK(Writes(path, read.port, read.bindip));
    const LocalSettings again = ReadLocalSettings(path);
    FUZZ_CHECK(again.port == read.port);
    FUZZ_CHECK(again.bindip == read.bindip);
    return 0;
}
