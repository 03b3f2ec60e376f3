// Finding and counting in the log on worker threads, so that the window never
// waits for a search. The owner's thread takes snapshots of the store (cheap:
// compact lines are shared) and hands them to a worker; results come back as
// signals on the owner's thread. A find that reaches the end goes on with the
// lines appended meanwhile before it wraps; the count takes appended lines in
// as they come. The runner must be destroyed before the store.
#pragma once

#include "logstore/logsearch.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class SearchWorker;

class LogSearchRunner : public QObject {
    Q_OBJECT
public:
    // The count keeps one figure per run of this many lines.
    static constexpr std::size_t kCountRunLines = 4096;

    // Text copied into one snapshot at most; more is searched in further rounds.
    static constexpr std::size_t kSnapshotTextBytes = 32u << 20;

    explicit LogSearchRunner(const LogStore& store, QObject* parent = nullptr,
                             std::size_t snapshotTextBytes = kSnapshotTextBytes);
    ~LogSearchRunner() override;

    // A new needle: a find under way ends and the count starts over.
    void SetNeedle(const LogNeedle& needle);
    const LogNeedle& Needle() const { return needle_; }

    // The first occurrence that starts at or after `from`, up to the end of
    // the log as it grows meanwhile, then from the start: found() or
    // notFound(). A new find replaces one under way.
    void FindNext(LogPosition from);
    // The last occurrence that starts before `before`, then from the end.
    void FindPrevious(LogPosition before);
    void CancelFind();
    bool Finding() const { return finding_; }

    // The text changed other than at its end (an edit, Clear): a find ends,
    // the count starts over.
    void TextChanged();
    // Lines were appended: the count takes them in.
    void LinesAppended();

    // Occurrences counted so far, and whether the count reached the end.
    std::uint64_t Counted() const { return counted_; }
    bool CountDone() const { return !counting_; }
    // Which occurrence (from 1) starts at `at`, once the count has passed it.
    std::optional<std::uint64_t> NumberOf(LogPosition at) const;

signals:
    void found(LogMatch match, bool wrapped);
    void notFound();
    void countChanged();

private:
    struct Find {
        bool forward = true;
        LogPosition origin;
        bool wrapped = false;
    };
    // Searches [from, until) in the direction of `find_`, then OnSearched.
    void StartFind(LogPosition from, LogPosition until);
    void OnSearched(std::uint64_t generation, std::optional<LogMatch> match, std::size_t firstLine,
                    std::size_t endLine);
    void Finish(std::optional<LogMatch> match);
    void StartCount();
    void OnCounted(std::uint64_t generation, std::size_t from, std::vector<std::uint64_t> runs,
                   std::uint64_t lastLine, std::size_t endLine);

    const LogStore& store_;
    const std::size_t snapshotTextBytes_;
    LogNeedle needle_;
    Find find_;
    bool finding_ = false;
    std::uint64_t findGeneration_ = 0;
    std::uint64_t countGeneration_ = 0;
    bool counting_ = false;
    // Occurrences per run of kCountRunLines lines over [0, countedEnd_).
    std::vector<std::uint64_t> runs_;
    std::size_t countedEnd_ = 0;
    // Occurrences in line countedEnd_ - 1, counted again with appended lines.
    std::uint64_t lastLineCount_ = 0;
    std::uint64_t counted_ = 0;
    // Last members: their threads end before the rest goes.
    std::unique_ptr<SearchWorker> findWorker_;
    std::unique_ptr<SearchWorker> countWorker_;
};
