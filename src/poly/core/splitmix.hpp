#pragma once
// Fixed-seed pseudo-random words for evaluation points: the SplitMix64
// finaliser and the stream it makes from a Weyl sequence.
#include <cstdint>

namespace zelk_poly::splitmix {

// A bijection of 64-bit words that spreads nearby inputs over the whole range.
constexpr std::uint64_t finalise(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The same words for the same seed on every run, so results repeat.
class SplitMix {
public:
    explicit constexpr SplitMix(std::uint64_t seed) : state_(seed) {}
    constexpr std::uint64_t next() { return finalise(state_ += 0x9E3779B97F4A7C15ULL); }

private:
    std::uint64_t state_;
};

}  // namespace zelk_poly::splitmix
