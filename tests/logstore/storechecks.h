// Checks shared by the log store's tests: the store against a plain string
// that holds what the log should read.
#pragma once

#include "logstore/logstore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (char c : text) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

// Byte offset of a (clamped) position in `text`.
inline std::size_t OffsetIn(const std::string& text, LogPosition position) {
    std::size_t offset = 0;
    for (std::size_t line = 0; line < position.line; ++line)
        offset = text.find('\n', offset) + 1;
    return offset + position.column;
}

// The store holds exactly `expected`, line by line and piece by piece, and
// keeps its text segments whole: every one but the last ends in a line break.
inline void ExpectHolds(const LogStore& store, const std::string& expected) {
    ASSERT_EQ(store.Text(), expected);
    const std::vector<std::string> lines = SplitLines(expected);
    ASSERT_EQ(store.LineCount(), lines.size());
    for (std::size_t n = 0; n < lines.size(); ++n)
        ASSERT_EQ(store.Line(n), lines[n]) << "line " << n;
    std::string pieces;
    store.ForEachPiece([&pieces](std::string_view piece) { pieces += piece; });
    EXPECT_EQ(pieces, expected);
    // As a file has them: every '\n' made CR LF by the formatting threads.
    std::string withCrLf;
    for (char c : expected) {
        if (c == '\n')
            withCrLf += '\r';
        withCrLf += c;
    }
    pieces.clear();
    store.ForEachPiece([&pieces](std::string_view piece) { pieces += piece; }, LineBreak::CrLf);
    EXPECT_EQ(pieces, withCrLf);
    // The same from a snapshot of every line, as a save on another thread reads it.
    const LogStore::Snapshot all = store.TakeSnapshot(0, store.LineCount(), SIZE_MAX);
    for (const auto& [breaks, text] :
         {std::pair<LineBreak, const std::string*>{LineBreak::Lf, &expected},
          std::pair<LineBreak, const std::string*>{LineBreak::CrLf, &withCrLf}}) {
        pieces.clear();
        store.ForEachPieceOf(
            all, [&pieces](std::string_view piece) { pieces += piece; }, breaks);
        EXPECT_EQ(pieces, *text) << "from a snapshot";
    }
    for (std::size_t i = 0; i + 1 < store.SegmentCount(); ++i) {
        if (store.SegmentIsText(i)) {
            ASSERT_FALSE(store.SegmentText(i).empty()) << "segment " << i;
            ASSERT_EQ(store.SegmentText(i).back(), '\n') << "segment " << i;
        }
    }
}
