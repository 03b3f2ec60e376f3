// Finding text in the log as the pane shows it, on any thread, over a
// snapshot of the store (LogStore::TakeSnapshot). An occurrence is where the
// needle starts in a line's text; occurrences may overlap. The text searched
// is the text a saved file holds on that line; nothing is trimmed or changed.
//
// A compact flow line is formatted only when a cheaper test leaves it in: a
// needle without a comma lies within one column, so the line can hold it only
// if one of its date-time texts (each tested once per second of time) or its
// "source,destination,size" columns do.
#pragma once

#include "logstore/ipv4endpointmatch.h"
#include "logstore/logstore.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What to look for: UTF-8 text of one line, matched exactly or, without
// "match case", as QString::indexOf with Qt::CaseInsensitive compares.
class LogNeedle {
public:
    LogNeedle() = default;
    LogNeedle(std::string_view utf8, bool matchCase);

    bool Empty() const { return text_.empty(); }
    const std::string& Text() const { return text_; }
    bool MatchCase() const { return matchCase_; }

    // Calls `each(start, end)` (byte columns) for every occurrence in `line`
    // whose start lies in [from, until), in order, until it returns false.
    void ForEach(std::string_view line, const std::function<bool(std::size_t, std::size_t)>& each,
                 std::size_t from = 0,
                 std::size_t until = std::numeric_limits<std::size_t>::max()) const;
    std::size_t Count(std::string_view line, std::size_t from = 0,
                      std::size_t until = std::numeric_limits<std::size_t>::max()) const;
    bool In(std::string_view text) const;

    // Whether the needle can match a comma, and whether it could lie in a
    // flow line's endpoint columns (digits, dots, colons; hex and brackets
    // when an address is IPv6).
    bool MatchesComma() const { return matchesComma_; }
    bool FitsEndpoints(bool v6) const { return v6 ? fitsV6_ : fitsV4_; }
    // Whether it could lie in a number: digits only.
    bool FitsNumber() const { return fitsNumber_; }
    // Decides IPv4 endpoints without their text; null unless the needle is
    // made of digits, dots and colons.
    const Ipv4EndpointMatch* Ipv4() const { return ipv4_.get(); }

private:
    bool FastPath(std::string_view line) const;

    // Where the byte pattern (the text, or its ASCII lower case when case is
    // ignored) starts in `haystack`, from `from` on; npos when nowhere.
    std::size_t FindBytes(std::string_view haystack, std::size_t from) const;

    // The bytes searched for and their skip table, made once (lines are short
    // and many) and shared by copies.
    struct BytePattern {
        explicit BytePattern(std::string pattern)
            : bytes(std::move(pattern)), searcher(bytes.begin(), bytes.end()) {}
        const std::string bytes;
        const std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher;
    };

    std::string text_;
    std::shared_ptr<const BytePattern> pattern_;
    std::shared_ptr<const Ipv4EndpointMatch> ipv4_;
    QString utf16_;
    bool matchCase_ = true;
    bool ascii_ = true;
    bool matchesComma_ = false;
    bool fitsV4_ = false;
    bool fitsV6_ = false;
    bool fitsNumber_ = false;
};

// A found occurrence: from its start to its end, byte columns.
struct LogMatch {
    LogPosition from;
    LogPosition to;
    friend bool operator==(const LogMatch&, const LogMatch&) = default;
};

// Beyond every position: "no limit" for an `until`.
inline constexpr LogPosition kLogBeyondEnd{std::numeric_limits<std::size_t>::max(), 0};

// Walks the lines of a snapshot that may hold a needle. One thread at a time.
class LogScan {
public:
    // `cancel`, when given, ends a scan early once set.
    LogScan(const LogStore& store, LogStore::Snapshot& snapshot, const LogNeedle& needle,
            const std::atomic<bool>* cancel = nullptr);

    using Visit = std::function<bool(std::size_t line, std::string_view text)>;
    // Calls `visit` with the text of every line in [from, to) of part `part`
    // that may hold the needle (the others cannot), in order, until it
    // returns false; false then, or when cancelled.
    bool ScanPart(std::size_t part, std::size_t from, std::size_t to, const Visit& visit);
    bool Scan(std::size_t from, std::size_t to, const Visit& visit);

    const LogStore::Snapshot& Snapshot() const { return snapshot_; }
    bool Cancelled() const {
        return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
    }

private:
    struct TimeVerdict {
        std::int64_t second = std::numeric_limits<std::int64_t>::min();
        bool holds = false;
    };
    bool MayHold(const CompactRecord& record, std::size_t format);
    bool TimeHolds(std::int64_t ms, std::size_t format);
    bool EndpointHolds(const FlowAddress& address, std::uint16_t port);
    bool ScanText(const LogStore::SnapshotPart& part, std::size_t from, std::size_t to,
                  const Visit& visit);
    bool ScanCompact(const LogStore::SnapshotPart& part, std::size_t from, std::size_t to,
                     const Visit& visit);

    const LogStore& store_;
    LogStore::Snapshot& snapshot_;
    const LogNeedle& needle_;
    const std::atomic<bool>* cancel_;
    std::vector<std::vector<TimeVerdict>> timeVerdicts_; // per date-time form
    // Per form, the second last looked up: lines in a row share seconds.
    struct LastSecond {
        std::int64_t fromMs = 0;
        std::int64_t toMs = 0; // empty until a second is looked up
        bool holds = false;
    };
    std::vector<LastSecond> lastSecond_;
    std::string line_;
    std::string scratch_;
    std::string readBack_;
};

// The first and the last occurrence that starts at or after `from` and before
// `until`, in the snapshot's lines; none also when cancelled.
std::optional<LogMatch> FindFirst(LogScan& scan, const LogNeedle& needle, LogPosition from,
                                  LogPosition until = kLogBeyondEnd);
std::optional<LogMatch> FindLast(LogScan& scan, const LogNeedle& needle, LogPosition from,
                                 LogPosition until = kLogBeyondEnd);
// Occurrences in the snapshot's lines per run of `runLines` lines counted
// from line 0; the first
// entry is the run of its first line. Empty when cancelled. `lastLine`, when
// given, is set to the occurrences in the snapshot's last line.
std::vector<std::uint64_t> CountPerRun(LogScan& scan, const LogNeedle& needle, std::size_t runLines,
                                       std::uint64_t* lastLine = nullptr);
