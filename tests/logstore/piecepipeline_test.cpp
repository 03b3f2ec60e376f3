// Parts made on several threads reach the consumer whole and in order, and a
// failure on either side ends the others.
#include "logstore/piecepipeline.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Part p is p pieces (none for part 0), each naming its part and place.
void MakePart(std::size_t part, const EmitPiece& handOver) {
    // Emits part % 7 pieces, so parts 0, 7, 14 and so on hand over nothing, and part 9 hands over
    // "9.0 " then "9.1 "; the piece is a non-const string because EmitPiece's callers here take
    // std::string&.
    for (std::size_t i = 0; i < part % 7; ++i) {
        std::string piece = std::to_string(part) + "." + std::to_string(i) + " ";
        handOver(piece);
    }
}

TEST(PiecePipeline, PartsArriveInOrderWhateverThreadMadeThem) {
    constexpr std::size_t kParts = 300;
    std::string expected;
    // The reference text comes from calling MakePart in part order on one thread, so it is exactly
    // what an ordered pipeline must deliver.
    for (std::size_t part = 0; part < kParts; ++part)
        MakePart(part, [&expected](std::string& piece) { expected += piece; });
    for (std::size_t workers : {1u, 2u, 5u}) {
        std::string got;
        RunPiecePipeline(
            kParts, workers,
            [workers](std::size_t worker, std::size_t part, const EmitPiece& handOver) {
                // Worker indices handed to the producer must lie in [0, workers).
                ASSERT_LT(worker, workers);
                MakePart(part, handOver);
            },
            [&got](std::string_view piece) { got += piece; });
        EXPECT_EQ(got, expected) << workers << " workers";
    }
    std::string none;
    // With zero parts the producer must never run, since FAIL() would end the test, and the
    // consumer must see nothing.
    RunPiecePipeline(
        0, 2, [](std::size_t, std::size_t, const EmitPiece&) { FAIL(); },
        [&none](std::string_view piece) { none += piece; });
    EXPECT_EQ(none, "");
}

TEST(PiecePipeline, AFailureOnEitherSideEndsTheSaveWithItsError) {
    const auto produce = [](std::size_t, std::size_t part, const EmitPiece& handOver) {
        // Whichever worker draws part 40 throws, and RunPiecePipeline must rethrow it to the
        // caller.
        if (part == 40)
            throw std::runtime_error("cannot read back");
        MakePart(part, handOver);
    };
    std::size_t consumed = 0;
    EXPECT_THROW(RunPiecePipeline(1000, 2, produce, [&consumed](std::string_view) { ++consumed; }),
                 std::runtime_error);
    // A full run would consume 2997 pieces: 142 whole cycles of 0+1+…+6 = 21 give 2982, and parts
    // 994 to 999 add 0+1+…+5 = 15. Staying below 3000 shows the failure stopped consumption before
    // the end.
    EXPECT_LT(consumed, 1000u * 3);

    // The consumer failing must also surface from RunPiecePipeline, with its own exception type.
    EXPECT_THROW(RunPiecePipeline(
                     1000, 2,
                     [](std::size_t, std::size_t part, const EmitPiece& h) { MakePart(part, h); },
                     [](std::string_view) { throw std::logic_error("disk full"); }),
                 std::logic_error);
}

} // namespace
