// A file of our own that holds the parts of the log that were moved out of
// memory. It is removed from its folder as soon as it is opened, so it never
// outlives the program, whatever way the program ends.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class SpillFile {
public:
    // `folder` empty: the user's cache folder, or the temporary folder when
    // that cannot be made. Nothing is opened before the first Write.
    explicit SpillFile(QString folder = {});
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends `bytes` and sets `offset` to where they start. On failure the
    // file is as before and Error() tells why.
    bool Write(std::string_view bytes, std::uint64_t& offset);
    // Reads `size` bytes written earlier at `offset`.
    bool Read(std::uint64_t offset, char* out, std::size_t size) const;
    // Drops everything written.
    void Reset();

    const std::string& Error() const { return error_; }
    std::uint64_t Size() const { return end_; }

private:
    bool Open();

    QString folder_;
    int fd_ = -1;
    std::uint64_t end_ = 0;
    std::string error_;
};
