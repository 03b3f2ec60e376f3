// The log pane's text: UTF-8 lines held in chunks of about 64 KiB, each with
// the offsets of the lines that start in it. Appending copies the bytes and
// scans them for line breaks; an edit rewrites only the chunks it touches.
// A line never spans two chunks, so every chunk but the last ends in '\n'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A place in the text: line number and byte offset within that line.
struct LogPosition {
    std::size_t line = 0;
    std::size_t column = 0;

    friend bool operator==(const LogPosition&, const LogPosition&) = default;
    friend auto operator<=>(const LogPosition&, const LogPosition&) = default;
};

class LogStore {
public:
    static constexpr std::size_t kChunkBytes = 64 * 1024;

    explicit LogStore(std::size_t chunkBytes = kChunkBytes);

    void Clear();

    // Appends `text` at the very end, as it is.
    void Append(std::string_view text);

    // Appends complete lines (each ending in '\n'). Text typed after the last
    // line break stays a line of its own: the lines start on a fresh line.
    void AppendLines(std::string_view lines);

    // Lines as an editor counts them: line breaks plus one, so text ending in
    // '\n' has an empty last line.
    std::size_t LineCount() const;
    // Line `n` without its line break; valid until the next change.
    std::string_view Line(std::size_t n) const;
    std::size_t ByteCount() const { return bytes_; }

    std::string Text() const;
    // Hands the whole text to `piece` in order, one chunk at a time.
    void ForEachPiece(const std::function<void(std::string_view)>& piece) const;

    // `position` moved into the text: line and column clamped, the column
    // moved back to the start of a UTF-8 sequence.
    LogPosition Clamp(LogPosition position) const;
    LogPosition End() const;

    // Replaces the text between two positions (either order) with `text` and
    // returns the position just after the inserted text.
    LogPosition Replace(LogPosition from, LogPosition to, std::string_view text);
    std::string TextBetween(LogPosition from, LogPosition to) const;

    std::size_t ChunkCount() const { return chunks_.size(); }
    std::string_view ChunkText(std::size_t index) const { return chunks_[index].text; }

private:
    struct Chunk {
        std::string text;
        // Offsets of the lines that start here; a line that would start at
        // the very end (after a final '\n') is not listed.
        std::vector<std::uint32_t> starts{0};
        std::size_t firstLine = 0;
    };

    std::size_t LinesIn(std::size_t chunkIndex) const;
    std::size_t ChunkOfLine(std::size_t line) const;
    // Byte range of line `line` inside chunk `chunkIndex`.
    std::pair<std::size_t, std::size_t> LineRange(std::size_t chunkIndex, std::size_t line) const;
    std::size_t OffsetOf(std::size_t chunkIndex, LogPosition position) const;
    void ScanStarts(Chunk& chunk) const;
    void SplitLarge(std::size_t chunkIndex);
    void Renumber(std::size_t fromChunk);
    void CloseLastChunk();
    // Room a new chunk gets beyond chunkBytes_ for the line that crosses its end.
    std::size_t SlackBytes() const;

    std::size_t chunkBytes_;
    std::vector<Chunk> chunks_;
    std::size_t bytes_ = 0;
};
