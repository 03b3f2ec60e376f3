// Saving a file on a thread of its own, so that the window never waits for
// the disk or for the text to be made: the window reads the progress and may
// cancel; the outcome is read once the thread has ended. A cancelled or
// failed save leaves the previous file as it was and no temporary file
// behind, as SaveFileWith does when its writer throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// What a job has done so far; written by the job, read from any thread.
class SaveProgress {
public:
    // Thrown by Add once the save was cancelled, to end the job through the
    // writer's own clean-up.
    struct Cancelled {};

    // `bytes` more written (or handed to the writer), `units` more lines or
    // datagrams done. Throws Cancelled once Cancel was called.
    void Add(std::uint64_t bytes, std::uint64_t units = 0);
    // Units may be counted apart from the bytes (on another thread).
    void AddUnits(std::uint64_t units) { units_.fetch_add(units, std::memory_order_relaxed); }

    void Cancel() { cancel_.store(true, std::memory_order_relaxed); }
    bool CancelAsked() const { return cancel_.load(std::memory_order_relaxed); }

    std::uint64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
    std::uint64_t Units() const { return units_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> units_{0};
    std::atomic<bool> cancel_{false};
};

class BackgroundSave {
public:
    // Writes the file, reporting to `progress`; throws LogSaveError (or any
    // std::exception) with the text for the error box when it fails.
    using Job = std::function<void(SaveProgress& progress)>;

    // Starts `job` on a thread of its own.
    explicit BackgroundSave(Job job);
    ~BackgroundSave(); // cancels and waits
    BackgroundSave(const BackgroundSave&) = delete;
    BackgroundSave& operator=(const BackgroundSave&) = delete;

    const SaveProgress& Progress() const { return progress_; }
    void Cancel() { progress_.Cancel(); }

    bool Done() const { return done_.load(std::memory_order_acquire); }
    // Waits for the thread; then the outcome below is complete.
    void Wait();

    // Once done: whether the job ended by Cancel, and why it failed (empty
    // when it saved or was cancelled).
    bool WasCancelled() const { return cancelled_; }
    const std::string& Error() const { return error_; }

private:
    SaveProgress progress_;
    std::atomic<bool> done_{false};
    bool cancelled_ = false;
    std::string error_;
    std::thread thread_;
};
