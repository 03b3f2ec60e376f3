// Which datagram made which lines of a batch: consecutive lines of one
// datagram form a run. Datagrams are numbered since the start of listening
// (1 is the first received, as the findings number them); 0 stands for lines
// of no datagram.
#pragma once

#include <cstdint>

struct DatagramRun {
    std::uint64_t datagram = 0;
    std::uint32_t lines = 0;
};
