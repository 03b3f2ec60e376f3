/*
 * Holds the log as a sequence of segments, each either plain text with its line start offsets or a
 * range of records in a shared compact Block. Appended text fills text segments of about
 * chunkBytes that always end at a line break. Compact lines fill an open block. Sealed blocks
 * beyond the resident budget are written to the spill file and their memory released. Reads decode
 * records through a small cache of per-block offsets. An edit first turns the compact lines it
 * touches into text via MakeTextLine, then renumbers every segment's firstLine as the previous
 * firstLine plus its lines. Snapshots copy text and hold blocks by shared_ptr. Other threads read
 * those blocks through ReadCompactPart under blockBytesLock_, and logGeneration_ keeps a reader of
 * a cleared log off the new spill bytes.
 */
#include "logstore/logstore.h"

#include "logstore/blockmemory.h"
#include "logstore/datagramlinks.h"
#include "logstore/piecepipeline.h"
#include "logstore/spillfile.h"
#include "report/utf16text.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Decoded block positions kept at once: the screen's blocks and a few more.
constexpr std::size_t kCachedIndexes = 6;
// Size of the pieces ForEachPiece hands over.
constexpr std::size_t kPieceBytes = 1u << 20;

// Text ending in '\n' has finished its last line: the next byte appended starts a new one, and at
// the end of the log an empty line follows.
bool EndsWithBreak(const std::string& text) {
    return !text.empty() && text.back() == '\n';
}

// UTF-8 continuation bytes have the form 10xxxxxx; Clamp steps back over them so a column never
// lands inside a character.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Stands in for a block that cannot be read back: as many empty lines, so
// that the lines around it keep their places.
std::string EmptyRecords(std::size_t count) {
    // One empty record per line keeps record numbers, and the lines after them, in place.
    std::string records;
    for (std::size_t i = 0; i < count; ++i)
        compact::WriteContinuation(records, {});
    return records;
}

} // namespace

// Records of one format, shared by the segments that cover its ranges and by snapshots; indexes_
// finds a block's cached positions by id.
struct LogStore::Block {
    std::uint64_t id = 0;
    std::shared_ptr<const LineFormat> format;
    // The records; empty once spilled.
    BlockMemory bytes;
    // Kept after the bytes are released, since it is the length to read back from the spill file.
    std::size_t size = 0;
    std::size_t records = 0;
    bool spilled = false;
    std::uint64_t spillOffset = 0;
    // Stays in memory when the records are spilled.
    DatagramLinks links;
};

LogStore::LogStore() : LogStore(Options{}) {}

LogStore::LogStore(Options options)
    : options_(std::move(options)), spill_(std::make_unique<SpillFile>(options_.spillFolder)) {
    // At least 1, so chunk arithmetic in Append and SplitLarge has a nonzero step.
    options_.chunkBytes = std::max<std::size_t>(options_.chunkBytes, 1);
    // The store starts with one empty text segment; Clear restores it, and Replace keeps the last
    // segment, so segments_ is not left empty.
    segments_.emplace_back();
}

LogStore::~LogStore() = default;

void LogStore::Clear() {
    segments_.clear();
    segments_.shrink_to_fit();
    segments_.emplace_back();
    // Blocks held by outstanding snapshots stay alive through their shared_ptr; only the store
    // lets go of them.
    openBlock_.reset();
    hotSealed_.clear();
    residentBytes_ = 0;
    indexes_.clear();
    {
        // A reader still holding blocks of the old log must not take the new
        // log's spilled bytes for theirs.
        const std::lock_guard bytesLock(blockBytesLock_);
        ++logGeneration_;
    }
    spill_->Reset();
    spillReadFailures_.store(0, std::memory_order_relaxed);
    // A new log tries the spill file again; a failure is still told only once.
    spillBroken_ = false;
}

std::uint64_t LogStore::SpilledBytes() const {
    return spill_->Size();
}

// ---------------------------------------------------------------- appending

LogStore::Segment& LogStore::TextAtEnd() {
    // Compact lines sit only in block segments, so text appended after a block needs a text
    // segment of its own, starting after the block's records.
    if (segments_.back().block) {
        Segment text;
        text.firstLine = segments_.back().firstLine + segments_.back().records;
        segments_.push_back(std::move(text));
    }
    return segments_.back();
}

void LogStore::Append(std::string_view text) {
    while (!text.empty()) {
        Segment* last = &TextAtEnd();
        // A new segment starts only at a line boundary, so no line spans two text segments.
        if (last->text.size() >= options_.chunkBytes && EndsWithBreak(last->text)) {
            Segment next;
            next.firstLine = last->firstLine + last->starts.size();
            segments_.push_back(std::move(next));
            last = &segments_.back();
        }
        const std::size_t base = last->text.size();
        // Example: chunkBytes 100, a 90-byte segment ending in '\n', 30 bytes arriving with '\n'
        // at index 25: room is 10, the search from index 9 finds 25, and 26 bytes go in, making
        // 116. The remaining 4 bytes then open a new segment.
        const std::size_t room = base < options_.chunkBytes ? options_.chunkBytes - base : 0;
        // Fill up to the chunk size, then finish the line that crosses it.
        std::size_t take = text.size();
        if (take > room) {
            // Searching from room - 1 lets a '\n' exactly at the boundary end the piece; with no
            // '\n' the whole rest goes in, since a line is never split.
            const std::size_t lineEnd = text.find('\n', room > 0 ? room - 1 : 0);
            if (lineEnd != std::string_view::npos)
                take = lineEnd + 1;
        }
        // The first byte of the piece starts a line only if the text so far ended with a break.
        if (EndsWithBreak(last->text))
            last->starts.push_back(static_cast<std::uint32_t>(base));
        const std::string_view piece = text.substr(0, take);
        last->text.append(piece);
        for (std::size_t i = piece.find('\n'); i != std::string_view::npos;
             i = piece.find('\n', i + 1)) {
            // A '\n' at the piece's very end records no start: that line begins only when later
            // text arrives, and until then LinesIn counts it as the empty last line.
            if (i + 1 < take)
                last->starts.push_back(static_cast<std::uint32_t>(base + i + 1));
        }
        text.remove_prefix(take);
    }
}

void LogStore::AppendLines(std::string_view lines) {
    if (lines.empty())
        return;
    const Segment& last = segments_.back();
    // Makes the appended lines begin on a line of their own.
    if (!last.block && !last.text.empty() && !EndsWithBreak(last.text))
        Append("\n");
    Append(lines);
}

void LogStore::AppendCompact(const CompactLines& lines) {
    if (lines.Empty())
        return;
    if (!segments_.back().block) {
        // Can leave segments_ empty for a moment, which the emptiness checks below allow for.
        if (segments_.back().text.empty()) {
            // The empty line at the end becomes the first appended line.
            segments_.pop_back();
        } else if (!EndsWithBreak(segments_.back().text)) {
            Append("\n");
        }
    }
    // The open block is sealed when the format changes or the batch would not fit within
    // blockBytes or the memory reserved. Example: 900 KiB used, blockBytes 1 MiB, a 200 KiB batch:
    // sealed. An empty open block of the same format takes any batch.
    if (openBlock_ && (openBlock_->format != lines.format ||
                       (openBlock_->size > 0 &&
                        (openBlock_->size + lines.bytes.size() > options_.blockBytes ||
                         lines.bytes.size() > openBlock_->bytes.capacity() - openBlock_->size))))
        SealOpenBlock();
    if (!openBlock_) {
        openBlock_ = std::make_shared<Block>();
        openBlock_->id = nextBlockId_++;
        openBlock_->format = lines.format;
        // Reserves at least the batch's size, so an oversized batch still fits in a fresh block.
        openBlock_->bytes = BlockMemory(std::max(options_.blockBytes, lines.bytes.size()));
    }
    Block& block = *openBlock_;
    // When the last segment already covers the block's records up to its end, the batch extends it
    // instead of adding a segment.
    const bool extendsLast =
        !segments_.empty() && segments_.back().block == openBlock_ &&
        segments_.back().firstRecord + segments_.back().records == block.records;
    if (extendsLast) {
        segments_.back().records += lines.lineCount;
    } else {
        Segment segment;
        segment.block = openBlock_;
        segment.firstRecord = block.records;
        segment.records = lines.lineCount;
        if (!segments_.empty()) {
            const Segment& before = segments_.back();
            segment.firstLine =
                before.firstLine + (before.block ? before.records : before.starts.size());
        }
        segments_.push_back(std::move(segment));
    }
    {
        // ReadCompactPart copies these bytes on other threads.
        const std::lock_guard bytesLock(blockBytesLock_);
        block.bytes.Append(lines.bytes);
    }
    block.size = block.bytes.size();
    block.links.Append(block.records, lines.datagrams);
    block.records += lines.lineCount;
}

void LogStore::SealOpenBlock() {
    if (!openBlock_)
        return;
    openBlock_->links.ShrinkToFit();
    // The capacity recorded here is what SpillColdBlocks later subtracts, even if the block is
    // gone by then.
    hotSealed_.push_back({openBlock_, openBlock_->bytes.capacity()});
    residentBytes_ += openBlock_->bytes.capacity();
    openBlock_.reset();
    SpillColdBlocks();
}

void LogStore::SpillColdBlocks() {
    // Oldest sealed blocks go first. The first failed write stops all spilling until Clear, and
    // the callback hears of it once.
    while (!spillBroken_ && !hotSealed_.empty() && residentBytes_ > options_.residentBytes) {
        const HotBlock oldest = hotSealed_.front();
        // Blocks dropped meanwhile by Clear or an edit are skipped and only taken off the resident
        // total.
        const std::shared_ptr<Block> block = oldest.block.lock();
        if (block) {
            std::uint64_t offset = 0;
            if (!spill_->Write(block->bytes.View(), offset)) {
                spillBroken_ = true;
                if (!spillFailureTold_ && spillFailed_) {
                    spillFailureTold_ = true;
                    spillFailed_(spill_->Error());
                }
                return;
            }
            // Offset, flag and release change together under the lock, so a reader sees either the
            // bytes in memory or a valid spill offset.
            const std::lock_guard bytesLock(blockBytesLock_);
            block->spillOffset = offset;
            block->spilled = true;
            block->bytes.Release();
        }
        hotSealed_.pop_front();
        residentBytes_ -= oldest.bytes;
    }
}

// ---------------------------------------------------------------- lines

std::size_t LogStore::LinesIn(std::size_t index) const {
    const Segment& segment = segments_[index];
    const bool last = index + 1 == segments_.size();
    // After compact records at the end of the log there is one more, empty, line.
    if (segment.block)
        return segment.records + (last ? 1 : 0);
    // Example: "a\nb\n" has starts {0,2}; as the last segment it has three lines: "a", "b" and "".
    return segment.starts.size() + (last && EndsWithBreak(segment.text) ? 1 : 0);
}

std::size_t LogStore::LineCount() const {
    return segments_.back().firstLine + LinesIn(segments_.size() - 1);
}

bool LogStore::Empty() const {
    return segments_.size() == 1 && !segments_.front().block && segments_.front().text.empty();
}

std::size_t LogStore::SegmentOf(std::size_t line) const {
    const auto after =
        std::partition_point(segments_.begin() + 1, segments_.end(),
                             [line](const Segment& s) { return s.firstLine <= line; });
    return static_cast<std::size_t>(after - segments_.begin()) - 1;
}

std::pair<std::size_t, std::size_t> LogStore::LineRange(const Segment& segment,
                                                        std::size_t line) const {
    const std::size_t k = line - segment.firstLine;
    if (k >= segment.starts.size()) // the empty line after a final '\n'
        return {segment.text.size(), segment.text.size()};
    std::size_t end;
    if (k + 1 < segment.starts.size())
        end = segment.starts[k + 1] - 1;
    else
        end = EndsWithBreak(segment.text) ? segment.text.size() - 1 : segment.text.size();
    return {segment.starts[k], end};
}

std::string LogStore::Line(std::size_t n) const {
    if (n >= LineCount())
        return {};
    const Segment& segment = segments_[SegmentOf(n)];
    if (!segment.block) {
        const auto [begin, end] = LineRange(segment, n);
        return segment.text.substr(begin, end - begin);
    }
    const std::size_t k = n - segment.firstLine;
    std::string text;
    // A line past the records is the final empty line and stays empty.
    if (k < segment.records)
        AppendRecordText(text, *segment.block, segment.firstRecord + k);
    return text;
}

std::uint64_t LogStore::DatagramOfLine(std::size_t n) const {
    if (n >= LineCount())
        return 0;
    const Segment& segment = segments_[SegmentOf(n)];
    const std::size_t k = n - segment.firstLine;
    // Text lines, out-of-range lines and the empty line after the records all give 0.
    if (!segment.block || k >= segment.records)
        return 0;
    return segment.block->links.DatagramOf(segment.firstRecord + k);
}

std::size_t LogStore::DatagramLinkBytes() const {
    std::size_t bytes = 0;
    const Block* last = nullptr;
    // Skips a block already counted for the segment just before.
    for (const Segment& segment : segments_)
        if (segment.block && segment.block.get() != last) {
            last = segment.block.get();
            bytes += last->links.Bytes();
        }
    return bytes;
}

std::uint64_t LogStore::Utf16Length(std::size_t first, std::size_t count) const {
    const std::size_t lineCount = LineCount();
    // The range is clipped to the log. Example: 10 lines, first 8, count 5 gives end 10; first 12
    // gives an empty range.
    const std::size_t end = first < lineCount ? first + std::min(count, lineCount - first) : first;
    std::uint64_t units = 0;
    for (std::size_t line = first; line < end;) {
        const std::size_t index = SegmentOf(line);
        const Segment& segment = segments_[index];
        const std::size_t segmentEnd = std::min(end, segment.firstLine + LinesIn(index));
        if (!segment.block) {
            for (; line < segmentEnd; ++line) {
                const auto [begin, lineEnd] = LineRange(segment, line);
                units +=
                    ::Utf16Length(std::string_view(segment.text).substr(begin, lineEnd - begin));
            }
            continue;
        }
        // Lines past the records are the empty line at the very end.
        const std::size_t recordsEnd = std::min(segmentEnd, segment.firstLine + segment.records);
        if (line < recordsEnd) {
            const Block& block = *segment.block;
            const BlockIndex& blockIndex = IndexOf(block);
            const std::size_t record = segment.firstRecord + (line - segment.firstLine);
            // Only the first record goes through the index. The rest of the run is decoded in
            // order from there, seeded with the previousMs the index kept for that record.
            CompactReader reader(BytesOf(block, blockIndex).substr(blockIndex.offsets[record]),
                                 blockIndex.previousMs[record]);
            DateTimeText& text = block.format->Text();
            CompactRecord decoded;
            for (std::size_t i = line; i < recordsEnd; ++i) {
                reader.Next(decoded);
                units += compact::TextUtf16Length(decoded, text);
            }
        }
        line = segmentEnd;
    }
    return units;
}

// ---------------------------------------------------------------- compact bytes

bool LogStore::ReadBack(const Block& block, std::string& into) const {
    // A failed read is counted, and the caller puts empty records in place of the block.
    into.resize(block.size);
    if (spill_->Read(block.spillOffset, into.data(), block.size))
        return true;
    spillReadFailures_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

const LogStore::BlockIndex& LogStore::IndexOf(const Block& block) const {
    // A cache of at most kCachedIndexes entries; when full, the entry with the smallest lastUse is
    // reused, and a reset entry (blockId 0) is filled below.
    auto found = std::find_if(indexes_.begin(), indexes_.end(),
                              [&block](const BlockIndex& i) { return i.blockId == block.id; });
    if (found == indexes_.end()) {
        if (indexes_.size() >= kCachedIndexes) {
            found = std::min_element(
                indexes_.begin(), indexes_.end(),
                [](const BlockIndex& a, const BlockIndex& b) { return a.lastUse < b.lastUse; });
        } else {
            found = indexes_.emplace(indexes_.end());
        }
        *found = BlockIndex{};
    } else if (block.spilled && !found->spilled) {
        // Made while the block was in memory: those bytes are gone, and what
        // is read back may differ (empty lines when the read fails).
        *found = BlockIndex{};
    }
    if (found->blockId == 0) {
        found->blockId = block.id;
        found->endPreviousMs = compact::kNoPrevious;
        found->spilled = block.spilled;
        if (block.spilled && !ReadBack(block, found->readBack))
            found->readBack = EmptyRecords(block.records);
    }
    BlockIndex& index = *found;
    index.lastUse = ++useCounter_;
    // An open block keeps receiving records; indexing resumes at endOffset and endPreviousMs
    // rather than starting over.
    if (index.offsets.size() < block.records) {
        // The open block grows: index only the records added since.
        const std::string_view bytes = BytesOf(block, index);
        CompactReader rest(bytes.substr(index.endOffset), index.endPreviousMs);
        index.offsets.reserve(block.records);
        index.previousMs.reserve(block.records);
        while (!rest.AtEnd()) {
            index.offsets.push_back(static_cast<std::uint32_t>(index.endOffset + rest.Offset()));
            index.previousMs.push_back(rest.PreviousMs());
            rest.Skip();
        }
        index.endOffset += rest.Offset();
        index.endPreviousMs = rest.PreviousMs();
    }
    return index;
}

std::string_view LogStore::BytesOf(const Block& block, const BlockIndex& index) const {
    // Spilled blocks are read from the index's read-back copy, others in place.
    return block.spilled ? std::string_view(index.readBack) : block.bytes.View();
}

void LogStore::AppendRecordText(std::string& out, const Block& block, std::size_t record) const {
    const BlockIndex& index = IndexOf(block);
    CompactReader reader(BytesOf(block, index).substr(index.offsets[record]),
                         index.previousMs[record]);
    CompactRecord decoded;
    reader.Next(decoded);
    compact::AppendText(out, decoded, block.format->Text());
    ++compactLinesFormatted_;
}

struct LogStore::PieceMaker {
    // Each format's date-time text, copied: the originals and their caches
    // belong to the owner's thread.
    std::vector<std::pair<const LineFormat*, DateTimeText>> texts;
    std::string readBack;
    CompactRecord record;

    // A linear search over the formats met so far, which stay few per worker.
    DateTimeText& TextOf(const LineFormat& format) {
        for (auto& [owner, text] : texts) {
            if (owner == &format)
                return text;
        }
        return texts.emplace_back(&format, format.Text()).second;
    }
};

void LogStore::ProduceSegment(const Segment& segment, LineBreak breaks, PieceMaker& maker,
                              const std::function<void(std::string&)>& handOver) const {
    std::string out;
    // A text segment is handed over whole, with breaks converted to CRLF when asked.
    if (!segment.block) {
        if (breaks == LineBreak::CrLf)
            AppendWithCrLf(out, segment.text);
        else
            out = segment.text;
        if (!out.empty())
            handOver(out);
        return;
    }
    // The slack lets the record that crosses kPieceBytes usually fit without the string growing.
    out.reserve(kPieceBytes + 4096);
    const Block& block = *segment.block;
    std::string_view bytes = block.bytes.View();
    if (block.spilled) {
        if (!ReadBack(block, maker.readBack))
            maker.readBack = EmptyRecords(block.records);
        bytes = maker.readBack;
    }
    // A compact line holds no '\n' of its own: only its end needs choosing.
    ProduceRecords(bytes, segment.firstRecord, segment.records, maker.TextOf(*block.format),
                   breaks == LineBreak::CrLf ? "\r\n" : "\n", true, maker, out, handOver);
    if (!out.empty())
        handOver(out);
}

// With no index, records before `first` are skipped one by one from the start of the bytes;
// handOver gets `out` each time it reaches kPieceBytes.
void LogStore::ProduceRecords(std::string_view bytes, std::size_t first, std::size_t count,
                              DateTimeText& text, std::string_view lineEnd, bool endLast,
                              PieceMaker& maker, std::string& out,
                              const std::function<void(std::string&)>& handOver) {
    CompactReader reader(bytes);
    for (std::size_t i = 0; i < first; ++i)
        reader.Skip();
    for (std::size_t i = 0; i < count; ++i) {
        reader.Next(maker.record);
        compact::AppendText(out, maker.record, text);
        if (endLast || i + 1 < count)
            out += lineEnd;
        if (out.size() >= kPieceBytes)
            handOver(out);
    }
}

void LogStore::ForEachPieceOf(const Snapshot& snapshot,
                              const std::function<void(std::string_view)>& piece, LineBreak breaks,
                              const std::function<void(std::size_t lines)>& linesMade) const {
    // Reads only the snapshot and copies from it, so it can run off the owner's thread while the
    // store changes.
    const std::size_t workers = PieceWorkers();
    // Each worker's copies of the snapshot's date-time forms, made on first
    // use: their caches are not shared between threads.
    std::vector<std::vector<std::optional<DateTimeText>>> texts(workers);
    std::vector<PieceMaker> makers(workers);
    std::vector<std::string> scratch(workers);
    const std::string_view lineEnd = breaks == LineBreak::CrLf ? "\r\n" : "\n";
    const std::size_t parts = snapshot.parts.size();
    RunPiecePipeline(
        parts, workers,
        [&](std::size_t worker, std::size_t index, const EmitPiece& handOver) {
            const SnapshotPart& part = snapshot.parts[index];
            const bool last = index + 1 == parts;
            std::string out;
            if (part.IsText()) {
                if (breaks == LineBreak::CrLf)
                    AppendWithCrLf(out, part.text);
                else
                    out = part.text;
                // Every part but the last ends with a break, so the pieces join into the
                // snapshot's lines with no break after the last one.
                if (!last)
                    out += lineEnd;
            } else {
                out.reserve(kPieceBytes + 4096);
                auto& forms = texts[worker];
                forms.resize(snapshot.texts.size());
                // Each worker copies a format's date-time text on first use, since those caches
                // are not shared between threads.
                if (!forms[part.format])
                    forms[part.format].emplace(snapshot.texts[part.format]);
                // Gets the block's bytes as of the snapshot, or empty records when they cannot be
                // read.
                ReadCompactPart(part, scratch[worker], [&](std::string_view bytes) {
                    // No break after the snapshot's last line.
                    ProduceRecords(bytes, part.firstRecord, part.lines, *forms[part.format],
                                   lineEnd, !last, makers[worker], out, handOver);
                });
            }
            if (!out.empty())
                handOver(out);
            if (linesMade)
                linesMade(part.lines);
        },
        piece);
}

std::string LogStore::Text() const {
    std::string text;
    ForEachPiece([&text](std::string_view piece) { text += piece; });
    return text;
}

void LogStore::ForEachPiece(const std::function<void(std::string_view)>& piece,
                            LineBreak breaks) const {
    // Every segment is a part of its own; the formatting threads take turns.
    const std::size_t workers = PieceWorkers();
    std::vector<PieceMaker> makers(workers);
    RunPiecePipeline(
        segments_.size(), workers,
        [this, breaks, &makers](std::size_t worker, std::size_t part, const EmitPiece& handOver) {
            ProduceSegment(segments_[part], breaks, makers[worker], handOver);
        },
        piece);
}

// ---------------------------------------------------------------- editing

LogPosition LogStore::Clamp(LogPosition position) const {
    // Example: line "aé" is the bytes 61 C3 A9; column 2 falls on A9, a continuation byte, and
    // moves to 1, while column 3 (the line's length) stays.
    position.line = std::min(position.line, LineCount() - 1);
    if (position.column == 0)
        return position;
    const std::string line = Line(position.line);
    position.column = std::min(position.column, line.size());
    while (position.column > 0 && position.column < line.size() &&
           IsContinuationByte(line[position.column]))
        --position.column;
    return position;
}

LogPosition LogStore::End() const {
    const std::size_t last = LineCount() - 1;
    // The end of the last line, past its last byte.
    return {last, Line(last).size()};
}

std::size_t LogStore::OffsetOf(const Segment& segment, LogPosition position) const {
    const auto [begin, end] = LineRange(segment, position.line);
    // A segment-relative byte offset, with the column capped at the line's end.
    return begin + std::min(position.column, end - begin);
}

// Splits a block segment into up to three: records before the line, the line as a text segment,
// records after. Example: 10 records, line k 4: 4 records, the text line, 5 records. Returns the
// index of the text segment.
std::size_t LogStore::MakeTextLine(std::size_t line) {
    const std::size_t index = SegmentOf(line);
    if (!segments_[index].block)
        return index;
    Segment& compact = segments_[index];
    const std::size_t k = line - compact.firstLine;
    // The empty line after the compact records becomes an empty text segment at the end.
    if (k >= compact.records) { // the empty line after the last compact line
        TextAtEnd();
        return segments_.size() - 1;
    }
    Segment text;
    AppendRecordText(text.text, *compact.block, compact.firstRecord + k);
    // With its '\n' the line stays one line, since ScanStarts records no start after a final
    // break.
    text.text += '\n';
    ScanStarts(text);
    Segment after;
    after.block = compact.block;
    after.firstRecord = compact.firstRecord + k + 1;
    after.records = compact.records - k - 1;
    compact.records = k;

    std::vector<Segment> replacement;
    if (compact.records > 0)
        replacement.push_back(std::move(compact));
    const std::size_t textIndex = index + replacement.size();
    replacement.push_back(std::move(text));
    if (after.records > 0)
        replacement.push_back(std::move(after));
    const auto at = segments_.begin() + static_cast<std::ptrdiff_t>(index);
    *at = std::move(replacement.front());
    segments_.insert(at + 1, std::make_move_iterator(replacement.begin() + 1),
                     std::make_move_iterator(replacement.end()));
    Renumber(index);
    return textIndex;
}

LogPosition LogStore::Replace(LogPosition from, LogPosition to, std::string_view text) {
    // Both ends are clamped and ordered first, so a reversed or out-of-range range still works.
    from = Clamp(from);
    to = Clamp(to);
    if (to < from)
        std::swap(from, to);
    const std::size_t a = MakeTextLine(from.line);
    // a stays valid: the split for `to` only inserts segments at or after a.
    const std::size_t b = MakeTextLine(to.line);
    const std::size_t offsetA = OffsetOf(segments_[a], from);
    const std::size_t offsetB = OffsetOf(segments_[b], to);

    Segment& first = segments_[a];
    if (a == b) {
        first.text.replace(offsetA, offsetB - offsetA, text);
    } else {
        std::string joined;
        joined.reserve(offsetA + text.size() + segments_[b].text.size() - offsetB);
        joined.append(first.text, 0, offsetA);
        joined.append(text);
        joined.append(segments_[b].text, offsetB);
        first.text = std::move(joined);
        segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(a) + 1,
                        segments_.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    }
    ScanStarts(segments_[a]);
    // An emptied segment is removed unless it is the last, which keeps segments_ non-empty.
    if (segments_[a].text.empty() && a + 1 < segments_.size())
        segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(a));
    else
        SplitLarge(a);
    Renumber(a);

    // Returns the end of the inserted text. Example: from (3,2) with "ab\ncde" gives one break and
    // (4,3); with "xy" it gives (3,4).
    const std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (breaks == 0)
        return {from.line, from.column + text.size()};
    return {from.line + breaks, text.size() - text.rfind('\n') - 1};
}

std::string LogStore::TextBetween(LogPosition from, LogPosition to) const {
    from = Clamp(from);
    to = Clamp(to);
    if (to < from)
        std::swap(from, to);
    if (from.line == to.line)
        return Line(from.line).substr(from.column, to.column - from.column);
    std::string text = Line(from.line).substr(from.column);
    for (std::size_t line = from.line + 1; line < to.line; ++line) {
        text += '\n';
        text += Line(line);
    }
    text += '\n';
    text += Line(to.line).substr(0, to.column);
    return text;
}

void LogStore::ScanStarts(Segment& segment) const {
    segment.starts.clear();
    segment.starts.push_back(0);
    const std::string& text = segment.text;
    // A '\n' at the very end adds no start; LinesIn accounts for that empty line when the segment
    // is last.
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        if (i + 1 < text.size())
            segment.starts.push_back(static_cast<std::uint32_t>(i + 1));
    }
}

// An edit that pasted a lot of text leaves segments of the usual size behind.
void LogStore::SplitLarge(std::size_t index) {
    // Only text over twice chunkBytes is split. Each piece but the last reaches to the first '\n'
    // at or after chunkBytes bytes, and the last takes what remains (at most twice chunkBytes, or
    // a line too long to cut).
    if (index >= segments_.size() || segments_[index].block ||
        segments_[index].text.size() <= 2 * options_.chunkBytes)
        return;
    const std::string all = std::move(segments_[index].text);
    std::vector<Segment> pieces;
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.size();
        if (all.size() - pos > 2 * options_.chunkBytes) {
            const std::size_t lineEnd = all.find('\n', pos + options_.chunkBytes - 1);
            if (lineEnd != std::string::npos)
                end = lineEnd + 1;
        }
        Segment piece;
        piece.text.assign(all, pos, end - pos);
        ScanStarts(piece);
        pieces.push_back(std::move(piece));
        pos = end;
    }
    const auto at = segments_.begin() + static_cast<std::ptrdiff_t>(index);
    *at = std::move(pieces.front());
    segments_.insert(at + 1, std::make_move_iterator(pieces.begin() + 1),
                     std::make_move_iterator(pieces.end()));
}

void LogStore::Renumber(std::size_t from) {
    // Every firstLine from `from` onward follows from the segment before it.
    segments_.front().firstLine = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < segments_.size(); ++i) {
        const Segment& before = segments_[i - 1];
        segments_[i].firstLine =
            before.firstLine + (before.block ? before.records : before.starts.size());
    }
}

// ---------------------------------------------------------------- reading elsewhere

LogStore::Snapshot LogStore::TakeSnapshot(std::size_t fromLine, std::size_t toLine,
                                          std::size_t maxTextBytes, bool nearEnd) const {
    Snapshot snapshot;
    toLine = std::min(toLine, LineCount());
    // An empty or reversed range gives a snapshot with no parts, with both ends at toLine.
    if (fromLine >= toLine) {
        snapshot.firstLine = snapshot.endLine = toLine;
        return snapshot;
    }
    std::size_t first = SegmentOf(fromLine);
    std::size_t last = SegmentOf(toLine - 1);
    // Within the budget, from the side asked for.
    std::size_t textBytes = 0;
    // Only text bytes count toward the budget; blocks are shared, not copied. The first segment is
    // always taken, even over budget. Example: nearEnd with segments of 20 MiB each and a 32 MiB
    // budget: only the last one is kept, and fromLine moves to its first line.
    for (std::size_t taken = 0; taken <= last - first; ++taken) {
        const Segment& segment = segments_[nearEnd ? last - taken : first + taken];
        textBytes += segment.text.size();
        if (taken > 0 && textBytes > maxTextBytes) {
            if (nearEnd) {
                first = last - taken + 1;
                fromLine = segments_[first].firstLine;
            } else {
                last = first + taken - 1;
                toLine = segments_[last + 1].firstLine;
            }
            break;
        }
    }
    snapshot.firstLine = fromLine;
    snapshot.endLine = toLine;
    std::vector<const LineFormat*> formats;
    for (std::size_t index = first; index <= last; ++index) {
        const Segment& segment = segments_[index];
        const std::size_t begin = std::max(fromLine, segment.firstLine);
        const std::size_t end = std::min(toLine, segment.firstLine + LinesIn(index));
        SnapshotPart part;
        part.firstLine = begin;
        part.lines = end - begin;
        if (!segment.block) {
            const std::size_t from = LineRange(segment, begin).first;
            const std::size_t to = LineRange(segment, end - 1).second;
            part.text.assign(segment.text, from, to - from);
            snapshot.parts.push_back(std::move(part));
            continue;
        }
        const std::size_t k = begin - segment.firstLine;
        const std::size_t records = std::min(end, segment.firstLine + segment.records) - begin;
        if (records > 0) {
            part.lines = records;
            part.block = segment.block;
            part.firstRecord = segment.firstRecord + k;
            part.blockBytes = segment.block->size;
            // Lets ReadCompactPart tell that the log was cleared after this snapshot and its spill
            // offsets now point into new data.
            part.logGeneration = logGeneration_;
            const LineFormat* format = segment.block->format.get();
            const auto known = std::find(formats.begin(), formats.end(), format);
            // An index into snapshot.texts, with each format added once.
            part.format = static_cast<std::size_t>(known - formats.begin());
            if (known == formats.end()) {
                formats.push_back(format);
                snapshot.texts.push_back(format->Text());
            }
            snapshot.parts.push_back(std::move(part));
        }
        // Added as a part of its own with no block, so readers produce an empty line for it.
        if (begin + records < end) { // the empty line after the last compact line
            SnapshotPart empty;
            empty.firstLine = begin + records;
            empty.lines = 1;
            snapshot.parts.push_back(std::move(empty));
        }
    }
    return snapshot;
}

void LogStore::ReadCompactPart(const SnapshotPart& part, std::string& scratch,
                               const std::function<void(std::string_view)>& read) const {
    std::unique_lock bytesLock(blockBytesLock_);
    const Block& block = *part.block;
    if (!block.spilled) {
        // Copied, not read in place: spilling frees these bytes, and the
        // owner's thread must not wait for a reader to get through them.
        scratch.assign(block.bytes.data(), std::min(part.blockBytes, block.bytes.size()));
        bytesLock.unlock();
        read(scratch);
        return;
    }
    const std::uint64_t offset = block.spillOffset;
    const bool sameLog = part.logGeneration == logGeneration_;
    // The file read happens without the lock, so the owner's thread is not held up by a slow read.
    bytesLock.unlock();
    scratch.resize(part.blockBytes);
    if (!sameLog || !spill_->Read(offset, scratch.data(), part.blockBytes))
        scratch = EmptyRecords(part.firstRecord + part.lines);
    read(scratch);
}
