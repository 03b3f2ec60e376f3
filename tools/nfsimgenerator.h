// Builds the NetFlow v5 datagrams that nfsim sends: plausible flows between
// private and public hosts on common services, drawn once from a seed into a
// pool and replayed with times that follow the exporter's growing uptime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class NfsimGenerator {
public:
    static constexpr int kMaxRecords = 30;
    static constexpr std::size_t kMaxDatagramBytes = 24 + 48 * kMaxRecords;

    explicit NfsimGenerator(std::uint64_t seed, std::uint8_t engineId = 0);

    // The exporter's uptime in milliseconds at the start of the run.
    std::uint32_t BootUptimeMs() const { return bootUptimeMs_; }

    // Flows sent so far: the flow_sequence of the next datagram.
    std::uint32_t FlowSequence() const { return flowSequence_; }

    // Uptime right after a restart: short, yet long enough for every flow's
    // first packet to lie after the boot.
    static constexpr std::uint32_t kRestartUptimeMs = 330'000;

    // The exporter restarts at `elapsedMs`: its uptime starts again at
    // kRestartUptimeMs and flow_sequence at 0.
    void Restart(std::int64_t elapsedMs);

    // Writes one datagram of `records` (1..30) flow records to `out`, which
    // holds at least kMaxDatagramBytes, and returns its size. `elapsedMs` is
    // the time since the start of the run, `unixTimeNs` the wall clock.
    std::size_t Next(std::uint8_t* out, int records, std::int64_t elapsedMs,
                     std::int64_t unixTimeNs);

private:
    struct PooledFlow {
        std::uint8_t bytes[48];   // first and last are filled in when sent
        std::uint32_t endAgeMs;   // how long before the export the flow ended
        std::uint32_t durationMs; // last minus first
    };

    std::vector<PooledFlow> pool_;
    std::size_t nextFlow_ = 0;
    std::uint32_t bootUptimeMs_ = 0;
    std::uint32_t flowSequence_ = 0;
    std::uint8_t engineId_ = 0;
};
