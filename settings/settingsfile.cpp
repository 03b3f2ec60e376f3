#include "settings/settingsfile.h"

#include "settings/inidocument.h"
#include "settings/inivalue.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

constexpr char kSection[] = "local";
constexpr char kPortKey[] = "port";
constexpr char kBindIpKey[] = "bindip";
constexpr char kBindIPv6Key[] = "bindip6";
constexpr char kViewSection[] = "view";
constexpr char kDecodeV9IpfixKey[] = "v9ipfix";
constexpr char kDecodeSflowKey[] = "sflow";
constexpr char kCaptureSection[] = "capture";
constexpr char kKeepMbKey[] = "keepmb";
constexpr char kForwardSection[] = "forward";
constexpr char kTargetsKey[] = "targets";

// Far more than two keys ever need; a larger file is not read into memory.
constexpr qint64 kMaxFileSize = 1024 * 1024;

enum class ReadResult { Read, Missing, Failed };

ReadResult ReadWholeFile(const QString& path, std::string& text) {
    // Only a regular file is read and replaced: a pipe would block the read,
    // and renaming over a device would remove it (/dev/null, for one).
    if (const QFileInfo target(path); target.exists() && !target.isFile())
        return ReadResult::Failed;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? ReadResult::Failed : ReadResult::Missing;
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxFileSize)
        return ReadResult::Failed;
    text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return ReadResult::Read;
}

std::int32_t ReadInteger(const IniDocument& ini, const char* key, std::int32_t fallback,
                         const char* section = kSection) {
    const std::optional<std::string> value = ini.Value(section, key);
    if (!value)
        return fallback;
    return ParseIniInteger(*value).value_or(fallback);
}

[[noreturn]] void ThrowUnableToWrite(const QString& path) {
    throw std::runtime_error("Unable to write to " + path.toStdString());
}

} // namespace

namespace {

// Defaults, with what `read` takes from the file. A missing, unreadable or
// oversized file, or running out of memory while reading, gives the defaults:
// the documented fallback.
template <typename Settings, typename Read>
Settings ReadFromFile(const QString& path, const Read& read) {
    Settings settings;
    try {
        std::string text;
        if (ReadWholeFile(path, text) != ReadResult::Read)
            return settings;
        read(IniDocument(std::move(text)), settings);
    } catch (const std::exception&) {
        return Settings{};
    }
    return settings;
}

} // namespace

LocalSettings ReadLocalSettings(const QString& path) {
    return ReadFromFile<LocalSettings>(path, [](const IniDocument& ini, LocalSettings& settings) {
        settings.port = ReadInteger(ini, kPortKey, settings.port);
        settings.bindip = ReadInteger(ini, kBindIpKey, settings.bindip);
        settings.bindIPv6 = ini.Value(kSection, kBindIPv6Key).value_or("");
    });
}

ViewSettings ReadViewSettings(const QString& path) {
    return ReadFromFile<ViewSettings>(path, [](const IniDocument& ini, ViewSettings& settings) {
        settings.decodeV9Ipfix = ReadInteger(ini, kDecodeV9IpfixKey, 0, kViewSection) == 1;
        settings.decodeSflow = ReadInteger(ini, kDecodeSflowKey, 0, kViewSection) == 1;
    });
}

CaptureSettings ReadCaptureSettings(const QString& path) {
    return ReadFromFile<CaptureSettings>(path, [](const IniDocument& ini,
                                                  CaptureSettings& settings) {
        const std::int32_t keepMb = ReadInteger(ini, kKeepMbKey, settings.keepMb, kCaptureSection);
        if (keepMb >= 0)
            settings.keepMb = keepMb;
    });
}

namespace {

struct Entry {
    const char* section;
    const char* key;
    std::string value;
    // An empty value is written only over one already there: a key that
    // most files never need is not added empty to each of them.
    bool onlyWhenSetOrPresent = false;
};

void WriteEntries(const QString& path, std::initializer_list<Entry> entries) {
    // An existing file that cannot be read would otherwise be replaced by one
    // holding only our keys.
    std::string text;
    if (ReadWholeFile(path, text) == ReadResult::Failed)
        ThrowUnableToWrite(path);

    IniDocument ini(std::move(text));
    for (const Entry& entry : entries) {
        if (entry.onlyWhenSetOrPresent && entry.value.empty() &&
            !ini.Value(entry.section, entry.key))
            continue;
        ini.SetValue(entry.section, entry.key, entry.value);
    }

    // Unbuffered: QSaveFile::commit() does not notice a buffered write that fails while
    // closing (disk full, size limit) and would rename a truncated file into place.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        ThrowUnableToWrite(path);
    const std::string& out = ini.Text();
    const qint64 size = static_cast<qint64>(out.size());
    if (file.write(out.data(), size) != size || !file.commit())
        ThrowUnableToWrite(path);
}

} // namespace

void WriteLocalSettings(const QString& path, std::int32_t port, std::int32_t bindip) {
    WriteEntries(path, {{kSection, kPortKey, std::to_string(port)},
                        {kSection, kBindIpKey, std::to_string(bindip)}});
}

void WriteSettings(const QString& path, std::int32_t port, std::int32_t bindip,
                   const ViewSettings& view, std::string_view bindIPv6) {
    WriteEntries(path, {{kSection, kPortKey, std::to_string(port)},
                        {kSection, kBindIpKey, std::to_string(bindip)},
                        {kSection, kBindIPv6Key, std::string(bindIPv6), true},
                        {kViewSection, kDecodeV9IpfixKey, view.decodeV9Ipfix ? "1" : "0"},
                        {kViewSection, kDecodeSflowKey, view.decodeSflow ? "1" : "0"}});
}

ForwardSettings ReadForwardSettings(const QString& path) {
    return ReadFromFile<ForwardSettings>(
        path, [](const IniDocument& ini, ForwardSettings& settings) {
            const std::string text = ini.Value(kForwardSection, kTargetsKey).value_or("");
            std::size_t from = 0;
            while (from < text.size()) {
                const std::size_t end = std::min(text.find(' ', from), text.size());
                if (end > from)
                    settings.targets.push_back(text.substr(from, end - from));
                from = end + 1;
            }
        });
}

void WriteForwardSettings(const QString& path, const ForwardSettings& forward) {
    std::string text;
    for (const std::string& target : forward.targets)
        text += (text.empty() ? "" : " ") + target;
    WriteEntries(path, {{kForwardSection, kTargetsKey, text}});
}
