// Log lines kept as they were received rather than as text: a flow's instants,
// addresses, ports and size, a packet line's version, count and peer, plain
// text, each with the instant of its time column. About a quarter of the size
// of the text, and made without formatting anything; the text is made when a
// line is shown, copied or saved, by the same functions that made it before
// (report/flowtext.h), so it reads exactly as if it had been formatted at once.
#pragma once

#include "report/datagramrun.h"
#include "report/datetimetext.h"
#include "report/receivedflow.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// How the lines of one run read: the date-time form in force when listening
// started. Shared by the lines of that run; it formats only on the thread
// that owns the log, so its caches need no lock.
class LineFormat {
public:
    explicit LineFormat(DateTimeText text) : text_(std::move(text)) {}
    DateTimeText& Text() const { return text_; }

private:
    mutable DateTimeText text_;
};

// One batch of compact lines: the records back to back, each line one record.
// The first record of a batch carries its instant in full, so a batch reads on
// its own and batches can be laid end to end.
struct CompactLines {
    std::string bytes;
    std::size_t lineCount = 0;
    std::shared_ptr<const LineFormat> format;
    // The datagrams the lines came from, run by run; lines after the last run
    // lead nowhere.
    std::vector<DatagramRun> datagrams;

    bool Empty() const { return lineCount == 0; }
};

// One decoded line.
struct CompactRecord {
    enum class Kind : std::uint8_t { Flow, Packet, Text, Continuation };
    Kind kind = Kind::Text;
    // The time column; a Continuation line (the rest of a text that held a
    // line break) has none.
    std::int64_t timeMs = 0;
    ReceivedFlow flow;
    std::uint16_t version = 0;
    std::uint16_t count = 0;
    // The packet line's peer, or the text; points into the batch's bytes.
    std::string_view text;
};

// Writing records. `previousMs` is the instant of the record before, or
// kNoPrevious for the first of a batch; each call updates it.
namespace compact {

constexpr std::int64_t kNoPrevious = std::numeric_limits<std::int64_t>::min();

void WriteFlow(std::string& out, std::int64_t timeMs, std::int64_t& previousMs,
               const ReceivedFlow& flow);
void WritePacket(std::string& out, std::int64_t timeMs, std::int64_t& previousMs,
                 std::uint16_t version, std::uint16_t count, std::string_view peer);
// A line of plain text; returns how many lines it took (one more per '\n'
// inside `text`, each of those without a time column, as the text reads).
std::size_t WriteText(std::string& out, std::int64_t timeMs, std::int64_t& previousMs,
                      std::string_view text);

// A line of text without a time column, as the rest of a text that held a
// line break is kept.
void WriteContinuation(std::string& out, std::string_view text);

// The line's text without its line break.
void AppendText(std::string& out, const CompactRecord& record, DateTimeText& text);
// The length of that text in UTF-16 units, worked out without making it.
std::size_t TextUtf16Length(const CompactRecord& record, DateTimeText& text);

} // namespace compact

// Reads records in order from a run of bytes that holds whole records.
class CompactReader {
public:
    explicit CompactReader(std::string_view bytes, std::int64_t previousMs = compact::kNoPrevious)
        : bytes_(bytes), previousMs_(previousMs) {}

    bool AtEnd() const { return offset_ >= bytes_.size(); }
    // Decodes the next record; call only when !AtEnd().
    void Next(CompactRecord& record);
    // Steps over the next record, keeping only its instant.
    void Skip();

    std::size_t Offset() const { return offset_; }
    // Instant of the record just read; the one the next record's is relative to.
    std::int64_t PreviousMs() const { return previousMs_; }

private:
    std::uint64_t Varint();
    std::uint8_t ReadHead();

    std::string_view bytes_;
    std::size_t offset_ = 0;
    std::int64_t previousMs_;
};

// Every line of `lines` in order, each as text without its line break.
void ForEachCompactLine(const CompactLines& lines,
                        const std::function<void(std::string_view line)>& each);
// The lines' text, each line ending in '\n', as a text log takes it.
std::string CompactLinesText(const CompactLines& lines);
