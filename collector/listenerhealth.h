// Failures on the way from the socket to the log, counted so that none goes
// unnoticed; the Exporters window shows them on its "This computer" line.
#pragma once

#include <atomic>
#include <cstdint>

// The counts as values; each is 0 in a healthy run.
struct ListenerHealth {
    // Datagrams whose report failed part way (the lines before the failure
    // stay), and hand-overs of a batch of lines to the log that failed.
    std::uint64_t reportFailures = 0;
    // Receives or waits on the socket that failed.
    std::uint64_t receiveErrors = 0;
    // Datagrams too long for the view they arrived in, which gave no line.
    std::uint64_t oversizeDatagrams = 0;
    // Parts of the log that could not be read back from the spill file,
    // shown as empty lines (counted by the log store).
    std::uint64_t spillReadFailures = 0;

    friend bool operator==(const ListenerHealth&, const ListenerHealth&) = default;
};

// Not a failure: how far the log's thread fell behind the listener. The most
// bytes of lines that waited for it at once since the start, and the bound at
// which the listener waits for it.
struct HandOverBacklog {
    std::uint64_t peakBytes = 0;
    std::uint64_t boundBytes = 0;
};

// The listener thread's counts, read from any thread.
class ListenerHealthCounters {
public:
    void CountReportFailure() { reportFailures_.fetch_add(1, std::memory_order_relaxed); }
    void CountReceiveError() { receiveErrors_.fetch_add(1, std::memory_order_relaxed); }
    void CountOversize() { oversize_.fetch_add(1, std::memory_order_relaxed); }

    void Reset() {
        reportFailures_.store(0, std::memory_order_relaxed);
        receiveErrors_.store(0, std::memory_order_relaxed);
        oversize_.store(0, std::memory_order_relaxed);
    }

    // The log store's spill count is not the listener's: left 0 here.
    ListenerHealth Read() const {
        ListenerHealth health;
        health.reportFailures = reportFailures_.load(std::memory_order_relaxed);
        health.receiveErrors = receiveErrors_.load(std::memory_order_relaxed);
        health.oversizeDatagrams = oversize_.load(std::memory_order_relaxed);
        return health;
    }

private:
    std::atomic<std::uint64_t> reportFailures_{0};
    std::atomic<std::uint64_t> receiveErrors_{0};
    std::atomic<std::uint64_t> oversize_{0};
};
