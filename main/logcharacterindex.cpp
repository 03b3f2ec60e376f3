/*
 * Keeps blockStarts_, the character offset at which each block of kBlockLines lines starts. Entry
 * 0 is always 0; ExtendBy adds entries when they are needed and Invalidate cuts them back.
 * LineStart, OffsetOf and PositionAt each start from a known block start and measure at most one
 * block's lines from it.
 */
#include "main/logcharacterindex.h"

#include "report/utf16text.h"

#include <algorithm>
#include <string>
#include <string_view>

void LogCharacterIndex::Invalidate(std::size_t line) {
    // A block's start depends only on the lines before it.
    const std::size_t keep = line / kBlockLines + 1;
    if (blockStarts_.size() > keep)
        blockStarts_.resize(keep);
}

void LogCharacterIndex::ExtendBy(std::size_t blocks) const {
    const std::size_t lineCount = store_.LineCount();
    // Adds a start only while another block exists: 1500 lines give starts for blocks 0 and 1, and
    // then 2 * 1024 = 2048 >= 1500 ends the loop.
    while (blocks-- > 0 && KnownBlocks() * kBlockLines < lineCount) {
        const std::size_t first = (KnownBlocks() - 1) * kBlockLines;
        // Every line of a full block ends in a line break.
        blockStarts_.push_back(blockStarts_.back() + store_.Utf16Length(first, kBlockLines) +
                               kBlockLines);
    }
}

std::uint64_t LogCharacterIndex::LineStart(std::size_t line) const {
    const std::size_t block = line / kBlockLines;
    if (block >= KnownBlocks())
        ExtendBy(block + 1 - KnownBlocks());
    const std::size_t first = block * kBlockLines;
    return blockStarts_[block] + store_.Utf16Length(first, line - first) + (line - first);
}

std::uint64_t LogCharacterIndex::CharacterCount() const {
    const std::size_t last = store_.LineCount() - 1;
    // The last line has no break after it, so only its length is added.
    return LineStart(last) + store_.Utf16Length(last, 1);
}

std::uint64_t LogCharacterIndex::OffsetOf(LogPosition position) const {
    position = store_.Clamp(position);
    if (position.column == 0)
        return LineStart(position.line);
    const std::string text = store_.Line(position.line);
    // The byte column is turned into UTF-16 units of the line's prefix.
    return LineStart(position.line) +
           Utf16Length(std::string_view(text).substr(0, position.column));
}

LogPosition LogCharacterIndex::PositionAt(std::uint64_t offset) const {
    const std::size_t lineCount = store_.LineCount();
    // Known block starts first, then one block at a time until one starts past
    // the offset or the log ends.
    while (blockStarts_.back() <= offset && KnownBlocks() * kBlockLines < lineCount)
        ExtendBy(1);
    // blockStarts_[0] is 0, so the first start greater than offset is never the first entry, and
    // block cannot go below 0.
    const auto after = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), offset);
    const std::size_t block = static_cast<std::size_t>(after - blockStarts_.begin()) - 1;

    std::uint64_t lineStart = blockStarts_[block];
    const std::size_t end = std::min(lineCount, (block + 1) * kBlockLines);
    for (std::size_t line = block * kBlockLines; line < end; ++line) {
        const std::uint64_t length = store_.Utf16Length(line, 1);
        // An offset equal to lineStart + length is that line's end, and one more is the next
        // line's start; the last line takes any offset still left.
        if (offset <= lineStart + length || line + 1 == lineCount) {
            if (offset == lineStart)
                return {line, 0};
            const std::string text = store_.Line(line);
            return {line, Utf8PrefixBytes(text, offset - lineStart)};
        }
        lineStart += length + 1;
    }
    return store_.End();
}
