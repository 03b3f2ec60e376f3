#include "main/logcharacterindex.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

bool IsContinuationByte(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// UTF-16 units of the character that starts with `lead`: a pair beyond the BMP.
unsigned UnitsOf(unsigned char lead) {
    return lead >= 0xF0 ? 2 : 1;
}

} // namespace

std::uint64_t LogCharacterIndex::Utf16Length(std::string_view utf8) {
    // Log lines are mostly ASCII: eight bytes at a time while no byte has its
    // top bit set, one unit each.
    std::uint64_t units = 0;
    std::size_t at = 0;
    for (; at + 8 <= utf8.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, utf8.data() + at, 8);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
        units += 8;
    }
    for (; at < utf8.size(); ++at) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        if (!IsContinuationByte(byte))
            units += UnitsOf(byte);
    }
    return units;
}

std::size_t LogCharacterIndex::PrefixBytes(std::string_view utf8, std::uint64_t units) {
    std::size_t bytes = 0;
    while (bytes < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[bytes]);
        if (UnitsOf(lead) > units)
            break;
        units -= UnitsOf(lead);
        ++bytes;
        while (bytes < utf8.size() && IsContinuationByte(static_cast<unsigned char>(utf8[bytes])))
            ++bytes;
    }
    return bytes;
}

void LogCharacterIndex::Invalidate(std::size_t line) {
    // A block's start depends only on the lines before it.
    const std::size_t keep = line / kBlockLines + 1;
    if (blockStarts_.size() > keep)
        blockStarts_.resize(keep);
}

void LogCharacterIndex::ExtendBy(std::size_t blocks) const {
    const std::size_t lineCount = store_.LineCount();
    while (blocks-- > 0 && KnownBlocks() * kBlockLines < lineCount) {
        const std::size_t first = (KnownBlocks() - 1) * kBlockLines;
        std::uint64_t offset = blockStarts_.back();
        for (std::size_t line = first; line < first + kBlockLines; ++line) {
            const auto text = store_.Line(line);
            offset += Utf16Length(std::string_view(text)) + 1;
        }
        blockStarts_.push_back(offset);
    }
}

std::uint64_t LogCharacterIndex::LineStart(std::size_t line) const {
    const std::size_t block = line / kBlockLines;
    if (block >= KnownBlocks())
        ExtendBy(block + 1 - KnownBlocks());
    std::uint64_t offset = blockStarts_[block];
    for (std::size_t before = block * kBlockLines; before < line; ++before) {
        const auto text = store_.Line(before);
        offset += Utf16Length(std::string_view(text)) + 1;
    }
    return offset;
}

std::uint64_t LogCharacterIndex::OffsetOf(LogPosition position) const {
    position = store_.Clamp(position);
    const auto text = store_.Line(position.line);
    return LineStart(position.line) +
           Utf16Length(std::string_view(text).substr(0, position.column));
}

LogPosition LogCharacterIndex::PositionAt(std::uint64_t offset) const {
    const std::size_t lineCount = store_.LineCount();
    // Known block starts first, then one block at a time until one starts past
    // the offset or the log ends.
    while (blockStarts_.back() <= offset && KnownBlocks() * kBlockLines < lineCount)
        ExtendBy(1);
    const auto after = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), offset);
    const std::size_t block = static_cast<std::size_t>(after - blockStarts_.begin()) - 1;

    std::uint64_t lineStart = blockStarts_[block];
    const std::size_t end = std::min(lineCount, (block + 1) * kBlockLines);
    for (std::size_t line = block * kBlockLines; line < end; ++line) {
        const auto text = store_.Line(line);
        const std::string_view view(text);
        const std::uint64_t length = Utf16Length(view);
        if (offset <= lineStart + length || line + 1 == lineCount)
            return {line, PrefixBytes(view, offset - lineStart)};
        lineStart += length + 1;
    }
    return store_.End();
}
