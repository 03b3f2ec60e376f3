// Character offsets over the whole log, counted as assistive tools count
// them: UTF-16 code units, each line break one. The offset at which every
// block of kBlockLines lines starts is worked out when first needed and kept
// until an edit at or before that block, so a lookup reads at most one
// block's lines however long the log is, and appended lines only extend it.
#pragma once

#include "logstore/logstore.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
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
    std::uint64_t CharacterCount() const { return OffsetOf(store_.End()); }

    static std::uint64_t Utf16Length(std::string_view utf8);
    // Byte length of the longest prefix of `utf8` of at most `units` UTF-16 units.
    static std::size_t PrefixBytes(std::string_view utf8, std::uint64_t units);

private:
    // Offset of line `line`'s start, given the start of the block it is in.
    std::uint64_t LineStart(std::size_t line) const;
    void ExtendBy(std::size_t blocks) const;
    std::size_t KnownBlocks() const { return blockStarts_.size(); }

    const LogStore& store_;
    mutable std::vector<std::uint64_t> blockStarts_{0};
};
