/*
 * Keeps the log's bytes in a vector of chunks that is never empty, each chunk listing where its
 * lines start and the number of its first line. Append fills the last chunk to chunkBytes_,
 * finishes the line that crosses that size, and opens a new chunk only after a line break. Lookups
 * binary-search the chunks by firstLine, then index starts. Replace merges the touched chunks into
 * one, rescans its starts, splits it if it grew past twice the chunk size, then renumbers the
 * chunks after it, which reads the new starts.
 */
#include "main/logstore.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

bool EndsWithBreak(const std::string& text) {
    return !text.empty() && text.back() == '\n';
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Maps the whole pages inside [data, data + size) in one call, so filling a
// fresh chunk does not take a page fault per 4 KiB on the appending thread.
// Only a hint: older kernels refuse it and the pages fault in as usual.
void PrefaultForWriting([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // The masks assume a power-of-two page size and keep only whole pages. Example with 4096-byte
    // pages: begin 0x1010 and size 0x3000 give first 0x2000 and end 0x4000, two pages; the partial
    // pages at either edge are left alone.
    static const std::uintptr_t pageBytes = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + pageBytes - 1) & ~(pageBytes - 1);
    const std::uintptr_t end = (begin + size) & ~(pageBytes - 1);
    // A span shorter than one whole page gives end <= first and no call at all.
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

} // namespace

// The chunk size is kept at one byte or more, and the single empty chunk is the empty store:
// LineCount, End and Append all read chunks_.back(), so chunks_ must never be empty.
LogStore::LogStore(std::size_t chunkBytes) : chunkBytes_(std::max<std::size_t>(chunkBytes, 1)) {
    chunks_.emplace_back();
}

// shrink_to_fit gives back the vector's storage; an empty chunk is then put back, since the class
// never runs without one.
void LogStore::Clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    chunks_.emplace_back();
    bytes_ = 0;
}

void LogStore::Append(std::string_view text) {
    while (!text.empty()) {
        // A new chunk starts only when the last one is full and ends in '\n'; a full chunk whose
        // last line is unfinished keeps taking bytes until that line ends. The new firstLine adds
        // the closed chunk's starts, which list every one of its lines because a trailing break
        // lists no line after it.
        if (chunks_.back().text.size() >= chunkBytes_ && EndsWithBreak(chunks_.back().text)) {
            CloseLastChunk();
            Chunk next;
            next.firstLine = chunks_.back().firstLine + chunks_.back().starts.size();
            chunks_.push_back(std::move(next));
        }
        Chunk& last = chunks_.back();
        const std::size_t base = last.text.size();
        const std::size_t room = base < chunkBytes_ ? chunkBytes_ - base : 0;
        // Fill up to the chunk size, then finish the line that crosses it.
        std::size_t take = text.size();
        if (take > room) {
            // The search starts at room - 1 so that a '\n' on the last free byte ends the take
            // there. Example: chunkBytes_ 10, base 6, room 4, text "abcdefgh\nij": the break at 8
            // gives take 9, and "ij" goes to a new chunk on the next pass. With no break, all of
            // the text stays in this chunk.
            const std::size_t lineEnd = text.find('\n', room > 0 ? room - 1 : 0);
            if (lineEnd != std::string_view::npos)
                take = lineEnd + 1;
        }
        // A break that ended the previous append was not listed, because starts skips a line at
        // the very end, so the line it opened is listed now, at base. A fresh chunk is empty and
        // already lists 0.
        if (EndsWithBreak(last.text))
            last.starts.push_back(static_cast<std::uint32_t>(base));
        if (last.text.capacity() < base + take) {
            // A new chunk gets room for the line that crosses its end, so it
            // is allocated (and its pages touched) once, not regrown at the
            // end and copied again when closed.
            std::size_t capacity = std::max(base + take, chunkBytes_ + SlackBytes());
            // Once a long line has pushed the chunk past chunkBytes_, capacity at least doubles,
            // so a line arriving in many small appends is not copied on each one.
            if (base + take > chunkBytes_ && last.text.capacity() > 0)
                capacity = std::max(capacity, 2 * last.text.capacity());
            last.text.reserve(capacity);
            // data() is read after reserve, which may have moved the text; only the reserved tail
            // past base is prefaulted.
            PrefaultForWriting(last.text.data() + base, last.text.capacity() - base);
        }
        const std::string_view piece = text.substr(0, take);
        last.text.append(piece);
        for (std::size_t i = piece.find('\n'); i != std::string_view::npos;
             i = piece.find('\n', i + 1)) {
            // A break that is the last byte of this piece is not listed yet; the line after it is
            // listed when the next append begins.
            if (i + 1 < take)
                last.starts.push_back(static_cast<std::uint32_t>(base + i + 1));
        }
        bytes_ += take;
        text.remove_prefix(take);
    }
}

void LogStore::AppendLines(std::string_view lines) {
    if (lines.empty())
        return;
    // Only a chunk holding text can lack a final break, so the empty store gets no leading break.
    if (!chunks_.back().text.empty() && !EndsWithBreak(chunks_.back().text))
        Append("\n");
    Append(lines);
}

std::size_t LogStore::LinesIn(std::size_t chunkIndex) const {
    const Chunk& chunk = chunks_[chunkIndex];
    const bool last = chunkIndex + 1 == chunks_.size();
    // Only the last chunk counts the empty line after its final '\n'; in any other chunk that line
    // is the next chunk's first. The empty store thus has one line.
    return chunk.starts.size() + (last && EndsWithBreak(chunk.text) ? 1 : 0);
}

std::size_t LogStore::LineCount() const {
    return chunks_.back().firstLine + LinesIn(chunks_.size() - 1);
}

std::size_t LogStore::ChunkOfLine(std::size_t line) const {
    const auto after = std::partition_point(chunks_.begin() + 1, chunks_.end(),
                                            [line](const Chunk& c) { return c.firstLine <= line; });
    return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

std::pair<std::size_t, std::size_t> LogStore::LineRange(std::size_t chunkIndex,
                                                        std::size_t line) const {
    const Chunk& chunk = chunks_[chunkIndex];
    const std::size_t k = line - chunk.firstLine;
    if (k >= chunk.starts.size()) // the empty line after a final '\n'
        return {chunk.text.size(), chunk.text.size()};
    std::size_t end;
    // A line ends one byte before the next start, which leaves out its '\n'; the last listed line
    // also leaves out a final break.
    if (k + 1 < chunk.starts.size())
        end = chunk.starts[k + 1] - 1;
    else
        end = EndsWithBreak(chunk.text) ? chunk.text.size() - 1 : chunk.text.size();
    return {chunk.starts[k], end};
}

std::string_view LogStore::Line(std::size_t n) const {
    if (n >= LineCount())
        return {};
    const std::size_t chunkIndex = ChunkOfLine(n);
    const auto [begin, end] = LineRange(chunkIndex, n);
    return std::string_view(chunks_[chunkIndex].text).substr(begin, end - begin);
}

std::string LogStore::Text() const {
    std::string text;
    text.reserve(bytes_);
    for (const Chunk& chunk : chunks_)
        text += chunk.text;
    return text;
}

void LogStore::ForEachPiece(const std::function<void(std::string_view)>& piece) const {
    for (const Chunk& chunk : chunks_) {
        if (!chunk.text.empty())
            piece(chunk.text);
    }
}

LogPosition LogStore::Clamp(LogPosition position) const {
    // LineCount is at least one, so LineCount() - 1 cannot wrap.
    position.line = std::min(position.line, LineCount() - 1);
    const std::string_view line = Line(position.line);
    position.column = std::min(position.column, line.size());
    // Stepping back stops at column 0 and is skipped at the line's end, where there is no byte to
    // read.
    while (position.column > 0 && position.column < line.size() &&
           IsContinuationByte(line[position.column]))
        --position.column;
    return position;
}

LogPosition LogStore::End() const {
    const std::size_t last = LineCount() - 1;
    return {last, Line(last).size()};
}

std::size_t LogStore::OffsetOf(std::size_t chunkIndex, LogPosition position) const {
    const auto [begin, end] = LineRange(chunkIndex, position.line);
    // A column past the line's end lands before its '\n', never past it.
    return begin + std::min(position.column, end - begin);
}

LogPosition LogStore::Replace(LogPosition from, LogPosition to, std::string_view text) {
    from = Clamp(from);
    to = Clamp(to);
    if (to < from)
        std::swap(from, to);
    const std::size_t a = ChunkOfLine(from.line);
    const std::size_t b = ChunkOfLine(to.line);
    const std::size_t offsetA = OffsetOf(a, from);
    const std::size_t offsetB = OffsetOf(b, to);

    Chunk& first = chunks_[a];
    if (a == b) {
        bytes_ -= offsetB - offsetA;
        first.text.replace(offsetA, offsetB - offsetA, text);
    } else {
        // Across chunks, a's head, the new text and b's tail become chunk a, and chunks a+1 to b
        // are dropped. LineRange stops each line before its '\n', so offsetB never passes the
        // break that ends a non-last chunk b, and the joined chunk still ends in '\n'.
        std::string joined;
        joined.reserve(offsetA + text.size() + chunks_[b].text.size() - offsetB);
        joined.append(first.text, 0, offsetA);
        joined.append(text);
        joined.append(chunks_[b].text, offsetB);
        // bytes_ loses a's tail after offsetA and b's head before offsetB here, and every chunk
        // between them in the loop; the inserted text is added after the branch.
        bytes_ -= first.text.size() - offsetA + offsetB;
        for (std::size_t i = a + 1; i < b; ++i)
            bytes_ -= chunks_[i].text.size();
        first.text = std::move(joined);
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(a) + 1,
                      chunks_.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    }
    bytes_ += text.size();
    // Starts are rescanned over the whole chunk before SplitLarge may cut it, and Renumber runs
    // last because it reads every chunk's starts from a onward.
    ScanStarts(chunks_[a]);
    SplitLarge(a);
    Renumber(a);

    // Example: from {3, 5} with "ab\ncd" returns {4, 2}; with "xy" it returns {3, 7}.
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
        return std::string(Line(from.line).substr(from.column, to.column - from.column));
    std::string text(Line(from.line).substr(from.column));
    // Line strips breaks, so the lines between are joined with '\n' again.
    for (std::size_t line = from.line + 1; line < to.line; ++line) {
        text += '\n';
        text += Line(line);
    }
    text += '\n';
    text += Line(to.line).substr(0, to.column);
    return text;
}

void LogStore::ScanStarts(Chunk& chunk) const {
    chunk.starts.clear();
    chunk.starts.push_back(0);
    const std::string& text = chunk.text;
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        if (i + 1 < text.size())
            chunk.starts.push_back(static_cast<std::uint32_t>(i + 1));
    }
}

// An edit that pasted a lot of text leaves chunks of the usual size behind.
void LogStore::SplitLarge(std::size_t chunkIndex) {
    // Chunks up to twice the size stay whole, so an edit that only grows a chunk a little does not
    // split it.
    if (chunks_[chunkIndex].text.size() <= 2 * chunkBytes_)
        return;
    const std::string all = std::move(chunks_[chunkIndex].text);
    std::vector<Chunk> pieces;
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.size();
        // While more than twice the size remains, a cut falls at the first line end at or after
        // chunkBytes_ from pos. Example with 64 KiB chunks and 200 KiB of text: about 64 KiB,
        // about 64 KiB again, then the roughly 72 KiB left as one piece. With no later '\n',
        // everything left is one piece.
        if (all.size() - pos > 2 * chunkBytes_) {
            const std::size_t lineEnd = all.find('\n', pos + chunkBytes_ - 1);
            if (lineEnd != std::string::npos)
                end = lineEnd + 1;
        }
        Chunk piece;
        piece.text.assign(all, pos, end - pos);
        ScanStarts(piece);
        pieces.push_back(std::move(piece));
        pos = end;
    }
    // The pieces still have firstLine 0; Renumber sets them.
    const auto at = chunks_.begin() + static_cast<std::ptrdiff_t>(chunkIndex);
    *at = std::move(pieces.front());
    chunks_.insert(at + 1, std::make_move_iterator(pieces.begin() + 1),
                   std::make_move_iterator(pieces.end()));
}

void LogStore::Renumber(std::size_t fromChunk) {
    chunks_.front().firstLine = 0;
    // Each firstLine is the previous chunk's plus its starts count: firstLine 0 with 40 starts
    // gives the next chunk 40. Chunks before fromChunk keep their numbers.
    for (std::size_t i = std::max<std::size_t>(fromChunk, 1); i < chunks_.size(); ++i)
        chunks_[i].firstLine = chunks_[i - 1].firstLine + chunks_[i - 1].starts.size();
}

std::size_t LogStore::SlackBytes() const {
    // With 64 KiB chunks this is 4 KiB.
    return chunkBytes_ / 16;
}

// A full chunk gives back what it reserved beyond its text when that is more
// than the usual slack (a long line made it grow); shrinking copies the text.
void LogStore::CloseLastChunk() {
    std::string& text = chunks_.back().text;
    // Only capacity beyond the slack is given back, so a chunk filled the usual way is not copied
    // when closed.
    if (text.capacity() - text.size() > SlackBytes())
        text.shrink_to_fit();
    chunks_.back().starts.shrink_to_fit();
}
