// The datagram behind each record of a log block, kept in about a byte a
// run of lines: a run whose datagram follows the one before costs one varint
// (its line count), others add the datagram's number. A checkpoint every
// kStride runs makes a look-up a short scan.
#pragma once

#include "report/datagramrun.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class DatagramLinks {
public:
    static constexpr std::size_t kStride = 64;

    // Appends the runs of the records from `firstRecord` on; records before it
    // that no run covered lead nowhere.
    void Append(std::size_t firstRecord, std::span<const DatagramRun> runs);
    // The datagram of record `record`, 0 when none.
    std::uint64_t DatagramOf(std::size_t record) const;
    // Gives back the room kept for growing, once no more runs come.
    void ShrinkToFit() {
        bytes_.shrink_to_fit();
        checkpoints_.shrink_to_fit();
    }
    // Bytes held, checkpoints included.
    std::size_t Bytes() const;

private:
    struct Checkpoint {
        std::size_t firstRecord = 0; // of the run at `offset`
        std::uint64_t before = 0;    // the datagram of the run before it
        std::size_t offset = 0;
    };
    void AddRun(std::uint64_t datagram, std::size_t lines);

    std::string bytes_;
    std::vector<Checkpoint> checkpoints_;
    std::size_t records_ = 0; // covered so far
    std::uint64_t last_ = 0;  // datagram of the last run
    std::size_t runs_ = 0;
};
