// Making text on one thread while another consumes it: saving a large log
// formats on a second core while the first writes, so that a save costs about
// the larger of the two rather than their sum.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Hands a filled buffer over and leaves an empty one (capacity kept) in its
// place. Throws when the consumer has given up, to end the producer.
using EmitPiece = std::function<void(std::string& filled)>;

// Runs `produce` on a thread of its own and `consume` on the calling thread
// for every piece, in order. An exception from either ends both and is
// rethrown here once the producer's thread has ended.
void RunPiecePipeline(const std::function<void(const EmitPiece&)>& produce,
                      const std::function<void(std::string_view)>& consume);
