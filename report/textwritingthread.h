// Writes a log's text on a thread of its own, block by block, so that making
// lines and the system's copying of them into the file overlap where there are
// two cores. At most kBlocksWaiting blocks wait to be written; Post waits for
// room beyond that, so memory stays bounded however fast lines are made.
#pragma once

#include "report/logfile.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TextWritingThread {
public:
    static constexpr std::size_t kBlocksWaiting = 4;
    // What a block should hold: each hand-over wakes a thread, which costs
    // as much as writing tens of kilobytes.
    static constexpr std::size_t kBlockBytes = 1 << 20;

    // `writer` is used by the thread alone until Finish returns.
    explicit TextWritingThread(LogTextWriter& writer);
    ~TextWritingThread(); // finishes
    TextWritingThread(const TextWritingThread&) = delete;
    TextWritingThread& operator=(const TextWritingThread&) = delete;

    // Hands over whole lines that end in CR LF (LogTextWriter::AddCrLfLines).
    // Returns an emptied earlier block, its capacity kept, for the next lines;
    // an empty string while there is none.
    std::string Post(std::string lines);

    // A write failed; what is posted from then on is dropped. Any thread.
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }

    // Waits until everything posted was written (or a write failed) and ends
    // the thread. Returns why writing failed, or an empty text.
    std::string Finish();

private:
    void Write();

    LogTextWriter& writer_;
    std::mutex mutex_;
    std::condition_variable posted_; // the thread: a block is waiting, or the end
    std::condition_variable taken_;  // Post: a block was taken
    // Under mutex_: the blocks waiting (oldest first), emptied ones, the end.
    std::deque<std::string> waiting_;
    std::vector<std::string> spares_;
    bool finishing_ = false;
    std::string error_; // written by the thread; read after it ended
    std::atomic<bool> failed_{false};
    std::thread thread_;
};
