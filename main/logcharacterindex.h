// Character offsets over the whole log, counted as assistive tools count
// them: UTF-16 code units, each line break one. The offset at which every
// block of kBlockLines lines starts is worked out when first needed and kept
// until an edit at or before that block, so a lookup measures at most one
// block's lines however long the log is, and appended lines only extend it.
// Lines are measured without making their text (LogStore::Utf16Length); text
// is made only for the line a position falls in.
#pragma once

#include "logstore/logstore.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class LogCharacterIndex {
public:
    // Small enough that walking one block is quick, large enough that the
    // index of 100 million lines stays below 1 MB.
    static constexpr std::size_t kBlockLines = 1024;

    explicit LogCharacterIndex(const LogStore& store) : store_(store) {}

    // Lines from `line` on have changed (or were appended after it).
    void Invalidate(std::size_t line);

    std::uint64_t OffsetOf(LogPosition position) const;
    // The position at `offset`, the end of the text for an offset past it; an
    // offset inside a surrogate pair gives the position before the pair.
    LogPosition PositionAt(std::uint64_t offset) const;
    std::uint64_t CharacterCount() const;

private:
    // Offset of line `line`'s start, given the start of the block it is in.
    std::uint64_t LineStart(std::size_t line) const;
    void ExtendBy(std::size_t blocks) const;
    std::size_t KnownBlocks() const { return blockStarts_.size(); }

    const LogStore& store_;
    mutable std::vector<std::uint64_t> blockStarts_{0};
};
