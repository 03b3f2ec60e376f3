// Making text on other threads while the calling thread consumes it: saving a
// large log formats on the other cores while the first writes, so that a save
// costs about the slowest of them rather than their sum.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Hands a filled buffer over and leaves an empty one (capacity kept) in its
// place. Throws when the consumer has given up, to end the producer.
using EmitPiece = std::function<void(std::string& filled)>;

// Formatting threads worth starting on this machine: one per core, at most
// two (the writer mostly copies, so it shares a core well).
std::size_t PieceWorkers();

// The text comes in `parts` parts, numbered in order. `workers` threads each
// take the next part not yet taken and run `produce` for it (with the worker's
// number, below `workers`); `consume` runs on the calling thread for every
// piece, in order: all of part 0's pieces, then part 1's, and so on. Workers
// run at most a few parts ahead of the consumer. An exception from either
// side ends all and is rethrown here once every worker has ended.
void RunPiecePipeline(
    std::size_t parts, std::size_t workers,
    const std::function<void(std::size_t worker, std::size_t part, const EmitPiece&)>& produce,
    const std::function<void(std::string_view)>& consume);
