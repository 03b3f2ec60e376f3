/*
 * Runs finds and the occurrence count on two SearchWorker threads so the owner's thread only takes
 * snapshots and reacts to results. Each SearchWorker holds at most one pending job and a cancel
 * flag for the job it is running, and a new Submit replaces the pending job and raises that flag.
 * StartFind and StartCount take a LogStore snapshot, hand a job that scans it with LogScan to a
 * worker, and the job posts its result back through a queued call to OnSearched or OnCounted.
 * findGeneration_ and countGeneration_ are bumped whenever earlier work becomes stale, and results
 * carrying an older generation are dropped. A find goes round after round (snapshot budget,
 * appended lines, wrap), and the count goes round until countedEnd_ reaches the line count.
 */
#include "logstore/logsearchrunner.h"

#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

// One thread that runs one job at a time; a new job cancels the one under way.
class SearchWorker {
public:
    using Job = std::function<void(const std::atomic<bool>& cancelled)>;

    // The thread starts in the initializer list and runs Run() at once; thread_ is declared last,
    // so the mutex, condition variable and other fields are built before it uses them.
    SearchWorker() : thread_([this] { Run(); }) {}
    // Drops the pending job and raises the running job's flag, then joins, so destruction waits
    // until the running job returns.
    ~SearchWorker() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            pending_ = nullptr;
            if (running_)
                running_->store(true);
        }
        wake_.notify_one();
        thread_.join();
    }
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    // Only the newest job survives: one still pending is replaced unrun, and the running one is
    // flagged so it can stop early; the new job starts once the running one returns.
    void Submit(Job job) {
        {
            const std::lock_guard lock(mutex_);
            if (running_)
                running_->store(true);
            pending_ = std::move(job);
        }
        wake_.notify_one();
    }
    // Does not wait for the running job to stop; callers rely on generation checks to ignore
    // anything it still posts.
    void Cancel() {
        const std::lock_guard lock(mutex_);
        if (running_)
            running_->store(true);
        pending_ = nullptr;
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Sleeps until there is a job or the destructor asks to stop; stopping wins over a
            // pending job.
            wake_.wait(lock, [this] { return stopping_ || pending_; });
            if (stopping_)
                return;
            // Each job gets a fresh flag; after running_ is reset, a later Submit or Cancel cannot
            // touch the flag of a finished job.
            Job job = std::move(pending_);
            pending_ = nullptr;
            auto cancelled = std::make_shared<std::atomic<bool>>(false);
            running_ = cancelled;
            // The job runs without the lock, so Submit and Cancel can replace the pending job or
            // flag this one meanwhile.
            lock.unlock();
            job(*cancelled);
            lock.lock();
            running_.reset();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    // At most one waiting job; empty when none.
    Job pending_;
    // The flag of the job under way, null between jobs.
    std::shared_ptr<std::atomic<bool>> running_;
    bool stopping_ = false;
    std::thread thread_;
};

// snapshotTextBytes caps the text copied into each snapshot; more lines are searched or counted in
// later rounds.
LogSearchRunner::LogSearchRunner(const LogStore& store, QObject* parent,
                                 std::size_t snapshotTextBytes)
    : QObject(parent), store_(store), snapshotTextBytes_(snapshotTextBytes),
      findWorker_(std::make_unique<SearchWorker>()),
      countWorker_(std::make_unique<SearchWorker>()) {}

LogSearchRunner::~LogSearchRunner() {
    // The workers' threads end here, before the store can go.
    findWorker_.reset();
    countWorker_.reset();
}

void LogSearchRunner::SetNeedle(const LogNeedle& needle) {
    // Each job holds its own copy of the needle, so a job already under way keeps the old one
    // until cancellation or the generation check discards it.
    needle_ = needle;
    CancelFind();
    TextChanged();
}

// ---------------------------------------------------------------- finding

void LogSearchRunner::FindNext(LogPosition from) {
    // origin is kept for the wrap round; the generation bump makes any result of an earlier find
    // stale.
    find_ = {.forward = true, .origin = from, .wrapped = false};
    finding_ = true;
    ++findGeneration_;
    StartFind(from, kLogBeyondEnd);
}

void LogSearchRunner::FindPrevious(LogPosition before) {
    find_ = {.forward = false, .origin = before, .wrapped = false};
    finding_ = true;
    ++findGeneration_;
    // The first round covers the log from its start up to `before`.
    StartFind({}, before);
}

void LogSearchRunner::CancelFind() {
    // Bumped as well as cancelling, since a job that finished just before Cancel may already have
    // posted its result.
    ++findGeneration_;
    finding_ = false;
    findWorker_->Cancel();
}

void LogSearchRunner::StartFind(LogPosition from, LogPosition until) {
    const bool forward = find_.forward;
    const std::size_t to = until.line >= store_.LineCount() ? store_.LineCount() : until.line + 1;
    // Going back, a snapshot cut short by its budget keeps the lines nearest `until`.
    auto snapshot = std::make_shared<LogStore::Snapshot>(
        store_.TakeSnapshot(from.line, to, snapshotTextBytes_, !forward));
    // Captured by value so OnSearched can tell whether this round is still the current find.
    const std::uint64_t generation = findGeneration_;
    findWorker_->Submit([this, snapshot, needle = needle_, from, until, forward,
                         generation](const std::atomic<bool>& cancelled) {
        LogScan scan(store_, *snapshot, needle, &cancelled);
        const std::optional<LogMatch> match =
            forward ? FindFirst(scan, needle, from, until) : FindLast(scan, needle, from, until);
        // A cancelled scan posts nothing; a finished scan always posts, and OnSearched sorts out
        // stale results.
        if (cancelled)
            return;
        // Queued, so OnSearched runs on the runner's thread, where find_ and the store are used.
        QMetaObject::invokeMethod(
            this,
            [this, generation, match, firstLine = snapshot->firstLine,
             endLine = snapshot->endLine] { OnSearched(generation, match, firstLine, endLine); },
            Qt::QueuedConnection);
    });
}

void LogSearchRunner::OnSearched(std::uint64_t generation, std::optional<LogMatch> match,
                                 std::size_t firstLine, std::size_t endLine) {
    if (generation != findGeneration_)
        return;
    // A match in any round ends the find.
    if (match)
        return Finish(match);
    if (find_.forward) {
        if (!find_.wrapped) {
            // The snapshot ended before the current end, either cut by the budget or because lines
            // arrived. Resuming at the start of its last line rescans text that line gained, but
            // never before origin. Example: origin (10,5), endLine 11 gives (10,5); endLine 50
            // gives (49,0).
            if (endLine < store_.LineCount()) {
                // Lines came meanwhile (the last one searched may have gained
                // text): on with them before wrapping.
                const LogPosition resume = std::max(find_.origin, LogPosition{endLine - 1, 0});
                return StartFind(resume, kLogBeyondEnd);
            }
            find_.wrapped = true;
            // The wrap round covers the start of the log up to origin.
            return StartFind({}, find_.origin);
        }
        if (endLine <= find_.origin.line && endLine < store_.LineCount())
            return StartFind({endLine, 0}, find_.origin);
        return Finish(std::nullopt);
    }
    // Unwrapped backward rounds cover [start, before); wrapped ones cover [origin, end).
    const LogPosition from = find_.wrapped ? find_.origin : LogPosition{};
    if (firstLine > from.line) // the snapshot stopped short: the lines before it
        return StartFind(from, {firstLine, 0});
    if (!find_.wrapped) {
        find_.wrapped = true;
        // Backward wrap searches from origin to the end of the log, nearest the end first.
        return StartFind(find_.origin, kLogBeyondEnd);
    }
    Finish(std::nullopt);
}

void LogSearchRunner::Finish(std::optional<LogMatch> match) {
    finding_ = false;
    if (match)
        emit found(*match, find_.wrapped);
    else
        emit notFound();
}

// ---------------------------------------------------------------- counting

void LogSearchRunner::TextChanged() {
    CancelFind();
    // Bumped so a count result still in flight is dropped.
    ++countGeneration_;
    countWorker_->Cancel();
    runs_.clear();
    countedEnd_ = 0;
    lastLineCount_ = 0;
    counted_ = 0;
    counting_ = false;
    // countChanged goes out right away, so viewers see the count drop to 0 while the new count
    // runs.
    StartCount();
    emit countChanged();
}

void LogSearchRunner::LinesAppended() {
    // While a round runs, appended lines are taken in by OnCounted, which starts another round if
    // countedEnd_ is behind the line count.
    if (!counting_ && !needle_.Empty())
        StartCount();
}

void LogSearchRunner::StartCount() {
    // With an empty needle no round starts: counting_ stays false, so CountDone() is true with a
    // count of 0.
    if (needle_.Empty())
        return;
    // The last line counted is counted again: it may have gained text.
    const std::size_t from = countedEnd_ == 0 ? 0 : countedEnd_ - 1;
    auto snapshot = std::make_shared<LogStore::Snapshot>(
        store_.TakeSnapshot(from, store_.LineCount(), snapshotTextBytes_));
    counting_ = true;
    const std::uint64_t generation = countGeneration_;
    countWorker_->Submit([this, snapshot, needle = needle_, from,
                          generation](const std::atomic<bool>& cancelled) {
        LogScan scan(store_, *snapshot, needle, &cancelled);
        std::uint64_t lastLine = 0;
        // OnCounted adds runs[i] to run from / kCountRunLines + i and keeps lastLine as the count
        // for the last line scanned.
        std::vector<std::uint64_t> runs = CountPerRun(scan, needle, kCountRunLines, &lastLine);
        if (cancelled)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, from, runs = std::move(runs), lastLine,
             endLine = snapshot->endLine] { OnCounted(generation, from, runs, lastLine, endLine); },
            Qt::QueuedConnection);
    });
}

void LogSearchRunner::OnCounted(std::uint64_t generation, std::size_t from,
                                std::vector<std::uint64_t> runs, std::uint64_t lastLine,
                                std::size_t endLine) {
    if (generation != countGeneration_)
        return;
    const std::size_t firstRun = from / kCountRunLines;
    if (countedEnd_ > 0) // line `from` was counted before
        runs_[firstRun] -= lastLineCount_;
    // runs_ only grows here; TextChanged is what empties it.
    runs_.resize(std::max(runs_.size(), firstRun + runs.size()));
    for (std::size_t i = 0; i < runs.size(); ++i)
        runs_[firstRun + i] += runs[i];
    lastLineCount_ = lastLine;
    countedEnd_ = endLine;
    counted_ = std::accumulate(runs_.begin(), runs_.end(), std::uint64_t{0});
    counting_ = false;
    // Keeps counting while lines remain, whether the budget stopped the round or lines arrived
    // meanwhile; listeners hear after every round.
    if (countedEnd_ < store_.LineCount())
        StartCount();
    emit countChanged();
}

std::optional<std::uint64_t> LogSearchRunner::NumberOf(LogPosition at) const {
    // The runs before the one holding `at` are counted; that one is read here.
    const std::size_t run = at.line / kCountRunLines;
    // No answer for a line past the end or in a run the count has not reached.
    if (at.line >= store_.LineCount() || run > runs_.size() || run * kCountRunLines > countedEnd_)
        return std::nullopt;
    std::uint64_t before = std::accumulate(runs_.begin(), runs_.begin() + run, std::uint64_t{0});
    for (std::size_t line = run * kCountRunLines; line < at.line; ++line)
        before += needle_.Count(store_.Line(line));
    // The bounds 0 and at.column + 1 take in the occurrence that starts at `at`, which makes the
    // numbering start at 1.
    return before + needle_.Count(store_.Line(at.line), 0, at.column + 1);
}
