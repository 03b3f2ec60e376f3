// A fast 64-bit hash of a byte stream fed in pieces of any size, to compare
// files of many gigabytes without holding them. Not for adversarial input.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

class StreamHash {
public:
    void Add(std::string_view bytes) {
        bytes_ += bytes.size();
        while (!bytes.empty() && pending_ > 0) {
            TakeByte(static_cast<unsigned char>(bytes.front()));
            bytes.remove_prefix(1);
        }
        while (bytes.size() >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data(), 8);
            Mix(word);
            bytes.remove_prefix(8);
        }
        for (char c : bytes)
            TakeByte(static_cast<unsigned char>(c));
    }
    std::uint64_t Value() const {
        std::uint64_t h = hash_ ^ bytes_;
        if (pending_ > 0)
            h = (h ^ word_) * kPrime;
        return h ^ (h >> 29);
    }
    std::uint64_t Bytes() const { return bytes_; }

private:
    static constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
    void Mix(std::uint64_t word) {
        hash_ = (hash_ ^ word) * kPrime;
        hash_ ^= hash_ >> 31;
    }
    void TakeByte(unsigned char c) {
        word_ |= static_cast<std::uint64_t>(c) << (8 * pending_);
        if (++pending_ == 8) {
            Mix(word_);
            word_ = 0;
            pending_ = 0;
        }
    }

    std::uint64_t hash_ = 0x243F6A8885A308D3ull;
    std::uint64_t word_ = 0;
    int pending_ = 0;
    std::uint64_t bytes_ = 0;
};
