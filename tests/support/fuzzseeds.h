// The tests' tables as seeds of the fuzz targets (fuzz/corpus/<target>/).
// A test that writes them runs only with TREVANIX_WRITE_SEEDS set to the
// corpus folder, e.g.
//   TREVANIX_WRITE_SEEDS=$PWD/fuzz/corpus build/findings_test --gtest_filter='*Seeds*'
// and the files it writes are committed.
#pragma once

#include "support/datagrambuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The folder to write seeds to; empty when the seeds are not to be written.
inline std::string SeedFolder() {
    const char* folder = std::getenv("TREVANIX_WRITE_SEEDS");
    return folder ? folder : "";
}

// A file name from a table row's name: "IPFIX flow ending" -> "ipfix-flow-ending".
inline std::string SeedName(std::string_view rowName) {
    std::string out;
    for (const char c : rowName) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out;
}

inline void WriteSeed(const std::string& folder, const std::string& target, const std::string& name,
                      const WireBytes& bytes) {
    const std::filesystem::path dir = std::filesystem::path(folder) / target;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << (dir / name);
}

// One datagram of a run as the findings and accounting fuzz targets read
// it: a 2-byte length, a byte of the sender's port (low two bits) and the
// half minutes since the previous datagram (the other six), the bytes.
inline void AppendToRun(WireBytes& run, const WireBytes& datagram, int port,
                        std::int64_t sincePreviousMs) {
    const auto halfMinutes =
        static_cast<int>(std::clamp<std::int64_t>(sincePreviousMs / 30'000, 0, 63));
    Append(run, Be(std::min<std::size_t>(datagram.size(), 0xFFFF), 2));
    run.push_back(static_cast<std::uint8_t>(halfMinutes << 2 | (port & 3)));
    run.insert(run.end(), datagram.begin(),
               datagram.begin() + std::min<std::size_t>(datagram.size(), 0xFFFF));
}
