/*
 * Finds a needle in the lines of a log snapshot, either as bytes or as case-folded text. LogNeedle
 * works out once a byte pattern (ASCII-lowered when case is ignored), its IPv4 matcher and hints
 * about which flow columns it could fit. ForEach then searches a line byte for byte, or through
 * QString and back to byte columns. LogScan walks snapshot parts in line order: text parts are
 * split at '\n', while compact parts are read back, skipped to the first wanted record and
 * formatted only for records MayHold leaves in. FindFirst, FindLast and CountPerRun sit on Scan
 * and ScanPart, and each tells a cancelled scan by asking Cancelled afterwards.
 */
#include "logstore/logsearch.h"

#include "report/compactlines.h"
#include "report/flowtext.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Seconds of time whose date-time text's verdict is kept, per form.
constexpr std::size_t kTimeVerdicts = 4096;
// Lines between two looks at the cancel flag.
constexpr std::size_t kCancelStride = 4096;

bool IsAscii(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        c = AsciiLower(c);
    return lowered;
}

bool OnlyOf(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

// Rounds down, not toward zero: -1 ms gives 0 from the division, then a negative remainder makes
// it second -1.
std::int64_t SecondOf(std::int64_t ms) {
    std::int64_t second = ms / 1000;
    if (ms % 1000 < 0)
        --second;
    return second;
}

// Byte offset in `utf8` of every UTF-16 index of its text, and of its end.
std::vector<std::size_t> ByteOffsets(std::string_view utf8) {
    std::vector<std::size_t> offsets;
    offsets.reserve(utf8.size() + 1);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Lead bytes below 0xE0 count as two bytes, below 0xF0 as three, else four; the caller
        // compares the count with the QString length to tell whether the text decoded as expected.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        offsets.push_back(i);
        if (length == 4) // a surrogate pair: two UTF-16 units
            offsets.push_back(i);
        i += length;
    }
    offsets.push_back(utf8.size());
    return offsets;
}

} // namespace

// ---------------------------------------------------------------- LogNeedle

LogNeedle::LogNeedle(std::string_view utf8, bool matchCase)
    : text_(utf8), matchCase_(matchCase), ascii_(IsAscii(utf8)) {
    static constexpr std::string_view kV4 = "0123456789.:";
    static constexpr std::string_view kV6 = "0123456789abcdef.:[]";
    // The pattern is lowered only in ASCII, which matches a case-insensitive compare only when
    // both sides are ASCII; FastPath keeps to that case.
    pattern_ = std::make_shared<const BytePattern>(matchCase_ ? text_ : AsciiLowered(text_));
    fitsNumber_ = OnlyOf(pattern_->bytes, "0123456789");
    // The pattern is the lowered text, but digits, dots and colons have no case, so the test is
    // the same either way.
    if (OnlyOf(pattern_->bytes, "0123456789.:"))
        ipv4_ = std::make_shared<const Ipv4EndpointMatch>(pattern_->bytes);
    if (matchCase_) {
        matchesComma_ = text_.find(',') != std::string::npos;
        fitsV4_ = OnlyOf(text_, kV4);
        fitsV6_ = OnlyOf(text_, kV6);
        return;
    }
    utf16_ = QString::fromUtf8(text_.data(), static_cast<qsizetype>(text_.size()));
    // Compared after folding, as the case-insensitive search would do.
    matchesComma_ =
        std::any_of(utf16_.begin(), utf16_.end(), [](QChar c) { return c.toCaseFolded() == u','; });
    // Text outside ASCII may fold to what the columns hold: kept in.
    fitsNumber_ = fitsNumber_ || !ascii_;
    fitsV4_ = !ascii_ || OnlyOf(pattern_->bytes, kV4);
    fitsV6_ = !ascii_ || OnlyOf(pattern_->bytes, kV6);
}

std::size_t LogNeedle::FindBytes(std::string_view haystack, std::size_t from) const {
    // Too short a rest for the pattern returns at once, sparing the searcher.
    if (from > haystack.size() || haystack.size() - from < pattern_->bytes.size())
        return std::string_view::npos;
    const std::string_view rest = haystack.substr(from);
    const auto hit = std::search(rest.begin(), rest.end(), pattern_->searcher);
    return hit == rest.end() ? std::string_view::npos
                             : from + static_cast<std::size_t>(hit - rest.begin());
}

bool LogNeedle::FastPath(std::string_view line) const {
    // With case ignored, an ASCII needle still needs the QString path on a non-ASCII line, since
    // such characters may compare equal to ASCII ones.
    return matchCase_ || (ascii_ && IsAscii(line));
}

void LogNeedle::ForEach(std::string_view line,
                        const std::function<bool(std::size_t, std::size_t)>& each, std::size_t from,
                        std::size_t until) const {
    if (text_.empty())
        return;
    if (FastPath(line)) {
        // Byte for byte; without case, both sides in ASCII lower case.
        thread_local std::string lowered;
        std::string_view haystack = line;
        if (!matchCase_) {
            lowered.assign(line);
            for (char& c : lowered)
                c = AsciiLower(c);
            haystack = lowered;
        }
        const std::size_t length = pattern_->bytes.size();
        for (std::size_t at = FindBytes(haystack, from); at < until;
             at = FindBytes(haystack, at + 1)) {
            if (!each(at, at + length))
                return;
        }
        return;
    }
    // As QString compares without case, then back to byte columns.
    const QString haystack = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    const std::vector<std::size_t> bytes = ByteOffsets(line);
    if (bytes.size() != static_cast<std::size_t>(haystack.size()) + 1)
        return; // not UTF-8: nothing the pane shows as this text
    // Converts the byte column `from` to the UTF-16 index of the first character starting at or
    // after it.
    const auto start = std::lower_bound(bytes.begin(), bytes.end(), from);
    for (qsizetype i = start - bytes.begin(); i < haystack.size(); ++i) {
        i = haystack.indexOf(utf16_, i, Qt::CaseInsensitive);
        if (i < 0)
            return;
        const std::size_t begin = bytes[static_cast<std::size_t>(i)];
        // The offsets hold one more entry than the UTF-16 length, so the end of a match at the
        // text's end maps to the byte size.
        const std::size_t end = bytes[static_cast<std::size_t>(i + utf16_.size())];
        if (begin >= until || !each(begin, end))
            return;
    }
}

std::size_t LogNeedle::Count(std::string_view line, std::size_t from, std::size_t until) const {
    std::size_t count = 0;
    ForEach(
        line,
        [&count](std::size_t, std::size_t) {
            ++count;
            return true;
        },
        from, until);
    return count;
}

bool LogNeedle::In(std::string_view text) const {
    if (text_.empty())
        return false;
    if (matchCase_)
        return FindBytes(text, 0) != std::string_view::npos;
    bool found = false;
    // The callback stores true and returns false, stopping at the first occurrence.
    ForEach(text, [&found](std::size_t, std::size_t) { return !(found = true); });
    return found;
}

// ---------------------------------------------------------------- LogScan

LogScan::LogScan(const LogStore& store, LogStore::Snapshot& snapshot, const LogNeedle& needle,
                 const std::atomic<bool>* cancel)
    : store_(store), snapshot_(snapshot), needle_(needle), cancel_(cancel),
      timeVerdicts_(snapshot.texts.size(), std::vector<TimeVerdict>(kTimeVerdicts)),
      lastSecond_(snapshot.texts.size()) {}

bool LogScan::TimeHolds(std::int64_t ms, std::size_t format) {
    LastSecond& last = lastSecond_[format];
    // An empty range (toMs 0, fromMs 0) never holds an ms, so the first look-up always falls
    // through.
    if (ms >= last.fromMs && ms < last.toMs)
        return last.holds;
    const std::int64_t second = SecondOf(ms);
    // A direct-mapped table: second 5000 uses slot 904 and evicts whichever second last used it;
    // the minimum int64 in fresh slots matches no real second.
    TimeVerdict& verdict =
        timeVerdicts_[format][static_cast<std::uint64_t>(second) % kTimeVerdicts];
    if (verdict.second != second) {
        scratch_.clear();
        snapshot_.texts[format].Append(scratch_, ms);
        // The verdict is reused for every ms of that second.
        verdict = {second, needle_.In(scratch_)};
    }
    last = {second * 1000, second * 1000 + 1000, verdict.holds};
    return verdict.holds;
}

bool LogScan::EndpointHolds(const FlowAddress& address, std::uint16_t port) {
    // IPv4 with an IPv4-made needle is decided from tables; otherwise the endpoint is written out
    // and searched.
    if (!address.v6 && needle_.Ipv4() != nullptr)
        return needle_.Ipv4()->Holds(address.bytes.data(), port);
    scratch_.clear();
    AppendEndpointText(scratch_, address, port);
    return needle_.In(scratch_);
}

bool LogScan::MayHold(const CompactRecord& record, std::size_t format) {
    // A needle that matches a comma may span columns: the line is formatted.
    if (needle_.MatchesComma() || record.kind != CompactRecord::Kind::Flow)
        return true;
    const ReceivedFlow& flow = record.flow;
    if (TimeHolds(record.timeMs, format) ||
        (flow.hasTimes && (TimeHolds(flow.startMs, format) || TimeHolds(flow.endMs, format))))
        return true;
    // "source,destination,size": a needle without a comma lies in one of them.
    if (needle_.FitsEndpoints(flow.source.v6 || flow.destination.v6) &&
        (EndpointHolds(flow.source, flow.sourcePort) ||
         EndpointHolds(flow.destination, flow.destinationPort)))
        return true;
    // Left is the size column: only digits fit there.
    if (!needle_.FitsNumber())
        return false;
    // Twenty-four characters hold every decimal digit of a 64-bit value.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, flow.octets).ptr;
    return needle_.In(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

bool LogScan::ScanText(const LogStore::SnapshotPart& part, std::size_t from, std::size_t to,
                       const Visit& visit) {
    const std::string_view text = part.text;
    std::size_t start = 0;
    for (std::size_t line = part.firstLine; line < to; ++line) {
        // A last line without a '\n' ends at the text's end, as find gives npos.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (line >= from) {
            // Checks every 4096th visited line (the 4096th, the 8192nd, ...) to keep the atomic
            // load off most lines.
            if ((line - from) % kCancelStride == kCancelStride - 1 && Cancelled())
                return false;
            if (!visit(line, text.substr(start, end - start)))
                return false;
        }
        start = end + 1;
    }
    return true;
}

bool LogScan::ScanCompact(const LogStore::SnapshotPart& part, std::size_t from, std::size_t to,
                          const Visit& visit) {
    bool going = true;
    store_.ReadCompactPart(part, readBack_, [&](std::string_view bytes) {
        CompactReader reader(bytes);
        // Records of this part start at firstRecord in the bytes read back; lines before `from`
        // are skipped without decoding.
        const std::size_t skip = part.firstRecord + (from - part.firstLine);
        for (std::size_t i = 0; i < skip && !reader.AtEnd(); ++i)
            reader.Skip();
        DateTimeText& text = snapshot_.texts[part.format];
        CompactRecord record;
        for (std::size_t line = from; line < to && !reader.AtEnd(); ++line) {
            if ((line - from) % kCancelStride == kCancelStride - 1 && Cancelled()) {
                going = false;
                return;
            }
            reader.Next(record);
            // Such a line cannot hold the needle, so it is neither formatted nor visited.
            if (!MayHold(record, part.format))
                continue;
            line_.clear();
            compact::AppendText(line_, record, text);
            if (!visit(line, line_)) {
                going = false;
                return;
            }
        }
    });
    // A cancel set while the last records were read is still reported as false.
    return going && !Cancelled();
}

bool LogScan::ScanPart(std::size_t index, std::size_t from, std::size_t to, const Visit& visit) {
    const LogStore::SnapshotPart& part = snapshot_.parts[index];
    from = std::max(from, part.firstLine);
    to = std::min(to, part.firstLine + part.lines);
    if (from >= to)
        return !Cancelled();
    return part.IsText() ? ScanText(part, from, to, visit) : ScanCompact(part, from, to, visit);
}

bool LogScan::Scan(std::size_t from, std::size_t to, const Visit& visit) {
    for (std::size_t i = 0; i < snapshot_.parts.size(); ++i) {
        const LogStore::SnapshotPart& part = snapshot_.parts[i];
        if (part.firstLine + part.lines <= from)
            continue;
        // Stopping here assumes parts come in rising line order.
        if (part.firstLine >= to)
            break;
        if (!ScanPart(i, from, to, visit))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- finding

namespace {

// Lines [first, last) of the snapshot that hold starts in [from, until).
std::pair<std::size_t, std::size_t> LinesBetween(const LogStore::Snapshot& snapshot,
                                                 LogPosition from, LogPosition until) {
    const std::size_t first = std::max(from.line, snapshot.firstLine);
    // The `until` line is included, since occurrences before its column count: until {7, 3} gives
    // last 8; the max keeps an inverted range empty.
    const std::size_t last = until.line >= snapshot.endLine ? snapshot.endLine : until.line + 1;
    return {first, std::max(first, last)};
}

// Every occurrence in line `line` that starts in [from, until).
void ForEachBetween(const LogNeedle& needle, std::size_t line, std::string_view text,
                    LogPosition from, LogPosition until,
                    const std::function<bool(std::size_t, std::size_t)>& each) {
    // Column limits bind only on the boundary lines; lines between are searched whole.
    const std::size_t columnFrom = line == from.line ? from.column : 0;
    const std::size_t columnUntil =
        line == until.line ? until.column : std::numeric_limits<std::size_t>::max();
    needle.ForEach(text, each, columnFrom, columnUntil);
}

} // namespace

std::optional<LogMatch> FindFirst(LogScan& scan, const LogNeedle& needle, LogPosition from,
                                  LogPosition until) {
    std::optional<LogMatch> found;
    const auto [first, last] = LinesBetween(scan.Snapshot(), from, until);
    scan.Scan(first, last, [&](std::size_t line, std::string_view text) {
        ForEachBetween(needle, line, text, from, until, [&](std::size_t begin, std::size_t end) {
            found = LogMatch{{line, begin}, {line, end}};
            return false;
        });
        // Stops the scan once found, so Scan's false cannot tell a find from a cancel; Cancelled
        // is asked instead.
        return !found;
    });
    if (scan.Cancelled())
        return std::nullopt;
    return found;
}

std::optional<LogMatch> FindLast(LogScan& scan, const LogNeedle& needle, LogPosition from,
                                 LogPosition until) {
    const auto [first, last] = LinesBetween(scan.Snapshot(), from, until);
    const auto& parts = scan.Snapshot().parts;
    // Part by part from the end; within a part in order, keeping the last.
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (parts[i].firstLine >= last || parts[i].firstLine + parts[i].lines <= first)
            continue;
        std::optional<LogMatch> found;
        const bool whole =
            scan.ScanPart(i, first, last, [&](std::size_t line, std::string_view text) {
                ForEachBetween(needle, line, text, from, until,
                               [&](std::size_t begin, std::size_t end) {
                                   found = LogMatch{{line, begin}, {line, end}};
                                   return true;
                               });
                return true;
            });
        // The visit never stops the scan, so false here means cancelled.
        if (!whole)
            return std::nullopt;
        if (found)
            return found;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> CountPerRun(LogScan& scan, const LogNeedle& needle, std::size_t runLines,
                                       std::uint64_t* lastLine) {
    const LogStore::Snapshot& snapshot = scan.Snapshot();
    const std::size_t base = snapshot.firstLine - snapshot.firstLine % runLines;
    std::vector<std::uint64_t> counts((snapshot.endLine - base + runLines - 1) / runLines);
    std::uint64_t last = 0;
    const bool whole = scan.Scan(snapshot.firstLine, snapshot.endLine,
                                 [&](std::size_t line, std::string_view text) {
                                     const std::size_t count = needle.Count(text);
                                     counts[(line - base) / runLines] += count;
                                     // Counted even when zero, so a last line without occurrences
                                     // reports 0.
                                     if (line + 1 == snapshot.endLine)
                                         last = count;
                                     return true;
                                 });
    if (!whole)
        return {};
    if (lastLine != nullptr)
        *lastLine = last;
    return counts;
}
