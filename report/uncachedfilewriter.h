// Writing a large file's bytes past the page cache. Copying a save's bytes into
// fresh cache pages costs the kernel several times what making the text costs,
// and the file is not read again soon; with O_DIRECT the disk takes them from
// an aligned block of ours. Where the device is not a regular file, or the file
// system does not take O_DIRECT, the bytes go through the device as usual.
#pragma once

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <string_view>

class QIODevice;

class UncachedFileWriter {
public:
    // `device` is open for writing and nothing was written to it yet.
    explicit UncachedFileWriter(QIODevice& device);
    ~UncachedFileWriter();
    UncachedFileWriter(const UncachedFileWriter&) = delete;
    UncachedFileWriter& operator=(const UncachedFileWriter&) = delete;

    // Both throw LogSaveError "Stream write error" when a write fails.
    void Add(std::string_view bytes);
    // Writes what is held; the device then ends where the bytes end.
    void Finish();

    // Whether the bytes go past the page cache (for the tests).
    bool Uncached() const { return direct_; }

private:
    // Large enough that the disk works at its pace between two writes.
    static constexpr std::size_t kBlockBytes = 8u << 20;
    static constexpr std::size_t kAlignment = 4096;

    void WriteBlock(const char* bytes, std::size_t size);
    void StopUncached();

    QIODevice& device_;
    // The device's descriptor, written directly once O_DIRECT was set; -1
    // where the bytes go through the device.
    int fd_ = -1;
    bool direct_ = false;
    int plainFlags_ = 0;
    struct Unmap {
        void operator()(char* data) const;
    };
    std::unique_ptr<char, Unmap> block_;
    std::size_t used_ = 0;
};
