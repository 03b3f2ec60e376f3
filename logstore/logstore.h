// The log's text: a sequence of segments, each either compact lines as the
// listener made them (report/compactlines.h), whose text is made only when it
// is asked for, or UTF-8 text (the header line, what the user typed, lines the
// user edited). A line never spans two segments, so every segment but the last
// ends in a line break. Editing a compact line turns just that line into text.
//
// Compact lines are kept in blocks of two megabytes (logstore/blockmemory.h). When the blocks in
// memory pass a budget, the oldest go to a spill file (logstore/spillfile.h)
// and are read back when shown or saved. If that file cannot be written, the
// store says so once and keeps everything in memory from then on.
//
// Not thread-safe: every call, const ones included, belongs to one thread.
#pragma once

#include "report/compactlines.h"
#include "report/linebreak.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class SpillFile;

// A place in the text: line number and byte offset within that line.
struct LogPosition {
    std::size_t line = 0;
    std::size_t column = 0;

    friend bool operator==(const LogPosition&, const LogPosition&) = default;
    friend auto operator<=>(const LogPosition&, const LogPosition&) = default;
};

class LogStore {
public:
    struct Options {
        // Compact lines kept in memory before the oldest go to the spill file.
        std::size_t residentBytes = 512u << 20;
        // Folder of the spill file; empty for the user's cache folder.
        QString spillFolder;
        // A whole large page (logstore/blockmemory.h).
        std::size_t blockBytes = 2u << 20;
        // Size text segments are cut at when text is appended.
        std::size_t chunkBytes = 64u << 10;
    };

    LogStore();
    explicit LogStore(Options options);
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    void Clear();

    // Appends `text` at the very end, as it is.
    void Append(std::string_view text);
    // Appends complete lines (each ending in '\n'). Text typed after the last
    // line break stays a line of its own: the lines start on a fresh line.
    void AppendLines(std::string_view lines);
    // The same for compact lines; their bytes are copied.
    void AppendCompact(const CompactLines& lines);

    // Lines as an editor counts them: line breaks plus one, so text ending in
    // '\n' has an empty last line.
    std::size_t LineCount() const;
    // Line `n` without its line break; empty past the end.
    std::string Line(std::size_t n) const;
    bool Empty() const;
    // UTF-16 units (as assistive tools count characters) of lines
    // [first, first + count), line breaks not counted. Compact lines are
    // measured without making their text.
    std::uint64_t Utf16Length(std::size_t first, std::size_t count) const;

    // The number of the datagram that made line `n` (see report/datagramrun.h),
    // 0 for a line of none: the header, typed or edited text.
    std::uint64_t DatagramOfLine(std::size_t n) const;
    // Memory those links take.
    std::size_t DatagramLinkBytes() const;

    std::string Text() const;
    // Hands the whole text to `piece` in order, in pieces of about a
    // megabyte; a piece may end in the middle of a line. The text is made on
    // other threads meanwhile, lines ending as `breaks` asks; `piece` runs on
    // the calling thread.
    void ForEachPiece(const std::function<void(std::string_view)>& piece,
                      LineBreak breaks = LineBreak::Lf) const;

    // `position` moved into the text: line and column clamped, the column
    // moved back to the start of a UTF-8 sequence.
    LogPosition Clamp(LogPosition position) const;
    LogPosition End() const;

    // Replaces the text between two positions (either order) with `text` and
    // returns the position just after the inserted text.
    LogPosition Replace(LogPosition from, LogPosition to, std::string_view text);
    std::string TextBetween(LogPosition from, LogPosition to) const;

    // Called once, with the reason, the first time the spill file cannot be
    // written; the lines stay in memory.
    void SetSpillFailureHandler(std::function<void(const std::string& reason)> handler) {
        spillFailed_ = std::move(handler);
    }
    bool SpillFailed() const { return spillBroken_; }
    // Compact bytes held in memory, and written to the spill file.
    std::size_t ResidentCompactBytes() const { return residentBytes_; }
    std::uint64_t SpilledBytes() const;
    // Read-backs from the spill file that failed since the last Clear; their
    // lines show empty. Safe from any thread.
    std::uint64_t SpillReadFailures() const {
        return spillReadFailures_.load(std::memory_order_relaxed);
    }

    // For tests: how many times a compact line's text was made on this
    // thread (saving makes it on another and is not counted).
    std::uint64_t CompactLinesFormatted() const { return compactLinesFormatted_; }

    // ------------------------------------------------------------ reading elsewhere
    // Lines of the log as they are now, for reading on another thread while
    // this one goes on appending and spilling (logstore/logsearch.h reads
    // them). Text is copied; compact lines are shared with the store. An edit
    // or Clear later makes a snapshot stale, never unsafe to read.
    struct Block; // the store's own, defined in logstore.cpp
    struct SnapshotPart {
        std::size_t firstLine = 0;
        std::size_t lines = 0;
        // A text part: its lines, each but the last ending in '\n'.
        std::string text;
        // A compact part: records [firstRecord, firstRecord + lines) of
        // `block`, whose first `blockBytes` bytes hold them; `format` indexes
        // Snapshot::texts.
        std::shared_ptr<const Block> block;
        std::size_t firstRecord = 0;
        std::size_t blockBytes = 0;
        std::size_t format = 0;
        std::uint64_t logGeneration = 0; // Clear starts a new one
        bool IsText() const { return !block; }
    };
    struct Snapshot {
        // Lines [firstLine, endLine), in order.
        std::size_t firstLine = 0;
        std::size_t endLine = 0;
        std::vector<SnapshotPart> parts;
        // Copies of the date-time forms of the compact parts, for the reader.
        std::vector<DateTimeText> texts;
    };
    // Lines [fromLine, toLine) (clamped to the log), or fewer once the text
    // copied passes `maxTextBytes` (at least one segment's lines are taken):
    // the first ones, or the last ones when `nearEnd`.
    Snapshot TakeSnapshot(std::size_t fromLine, std::size_t toLine, std::size_t maxTextBytes,
                          bool nearEnd = false) const;
    // Safe on any thread: hands `read` the bytes of a compact part's block up
    // to its last record, from the block's first record on, copied into
    // `scratch` (or read back there from the spill file). A block that cannot
    // be read back reads as empty lines, as it shows.
    void ReadCompactPart(const SnapshotPart& part, std::string& scratch,
                         const std::function<void(std::string_view bytes)>& read) const;
    // Safe on any thread: hands the text of the snapshot's lines to `piece`,
    // as ForEachPiece does the whole log's (lines joined by `breaks`, no
    // break after the last), whatever the owner's thread does meanwhile.
    // Formatting threads help as in ForEachPiece; `linesMade`, when given,
    // hears on those threads how many lines each part gave, a few parts
    // ahead of `piece`.
    void ForEachPieceOf(const Snapshot& snapshot,
                        const std::function<void(std::string_view)>& piece,
                        LineBreak breaks = LineBreak::Lf,
                        const std::function<void(std::size_t lines)>& linesMade = {}) const;

    // For tests: the segments and the text of a text segment.
    std::size_t SegmentCount() const { return segments_.size(); }
    bool SegmentIsText(std::size_t index) const { return !segments_[index].block; }
    std::string_view SegmentText(std::size_t index) const { return segments_[index].text; }

private:
    struct Segment {
        // Compact: records [firstRecord, firstRecord + records) of `block`.
        std::shared_ptr<Block> block;
        std::size_t firstRecord = 0;
        std::size_t records = 0;
        // Text: the text and the offsets of the lines that start in it; a
        // line that would start at the very end (after a final '\n') is not
        // listed.
        std::string text;
        std::vector<std::uint32_t> starts{0};
        std::size_t firstLine = 0;
    };
    // Where each record of a block starts, and the instant its time column is
    // relative to; kept for a few recently used blocks.
    struct BlockIndex {
        std::uint64_t blockId = 0; // 0: not in use
        // Made from the bytes read back from the spill file, kept in readBack.
        bool spilled = false;
        std::string readBack;
        std::vector<std::uint32_t> offsets;
        std::vector<std::int64_t> previousMs;
        std::size_t endOffset = 0;
        std::int64_t endPreviousMs;
        std::uint64_t lastUse = 0;
    };
    struct HotBlock {
        std::weak_ptr<Block> block;
        std::size_t bytes;
    };

    std::size_t LinesIn(std::size_t index) const;
    std::size_t SegmentOf(std::size_t line) const;
    std::pair<std::size_t, std::size_t> LineRange(const Segment& segment, std::size_t line) const;
    std::size_t OffsetOf(const Segment& segment, LogPosition position) const;
    void ScanStarts(Segment& segment) const;
    void SplitLarge(std::size_t index);
    void Renumber(std::size_t from);
    Segment& TextAtEnd();
    // Makes line `line` part of a text segment and returns that segment.
    std::size_t MakeTextLine(std::size_t line);

    const BlockIndex& IndexOf(const Block& block) const;
    std::string_view BytesOf(const Block& block, const BlockIndex& index) const;
    bool ReadBack(const Block& block, std::string& into) const;
    void AppendRecordText(std::string& out, const Block& block, std::size_t record) const;
    // What a formatting thread keeps from one segment to the next.
    struct PieceMaker;
    // Formats one segment into pieces; safe on other threads while the
    // owner's thread waits, as it touches no cache.
    void ProduceSegment(const Segment& segment, LineBreak breaks, PieceMaker& maker,
                        const std::function<void(std::string&)>& handOver) const;
    // Both: `count` records of `bytes` (a block's records) from `first` on,
    // each followed by `lineEnd` (the last one only when `endLast`), into
    // `out`, handed over as it fills.
    static void ProduceRecords(std::string_view bytes, std::size_t first, std::size_t count,
                               DateTimeText& text, std::string_view lineEnd, bool endLast,
                               PieceMaker& maker, std::string& out,
                               const std::function<void(std::string&)>& handOver);

    void SealOpenBlock();
    void SpillColdBlocks();

    Options options_;
    std::vector<Segment> segments_;
    std::shared_ptr<Block> openBlock_;
    std::uint64_t nextBlockId_ = 1;
    std::deque<HotBlock> hotSealed_;
    std::size_t residentBytes_ = 0;
    std::unique_ptr<SpillFile> spill_;
    bool spillBroken_ = false;
    bool spillFailureTold_ = false;
    std::function<void(const std::string&)> spillFailed_;
    mutable std::vector<BlockIndex> indexes_;
    // Guards a block's bytes (growing, or freed when spilled) and its place
    // in the spill file against a reader on another thread.
    mutable std::mutex blockBytesLock_;
    std::uint64_t logGeneration_ = 0; // written under blockBytesLock_
    mutable std::uint64_t useCounter_ = 0;
    // Also counted by ForEachPiece's second thread.
    mutable std::atomic<std::uint64_t> spillReadFailures_{0};
    mutable std::uint64_t compactLinesFormatted_ = 0;
};
