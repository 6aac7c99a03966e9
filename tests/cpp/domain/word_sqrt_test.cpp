/*
 * Checks isqrt, the floor square root of a 64-bit word, and exact_isqrt, which returns that root
 * only for perfect squares and nullopt otherwise. The table covers small numbers, values just past
 * 2^52, and the neighbours of the largest square that fits in the word.
 */
#include "domain/word_sqrt.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using zelk_domain::word_sqrt::exact_isqrt;
using zelk_domain::word_sqrt::isqrt;

// Past 2^52 the double root can be one off either way; at the top of the
// word its square overflows.
TEST(WordSqrt, FloorAndExactRootsAtTheEdges) {
    // top squared is 2^64 - 2^33 + 1, so top*top + 1 and the all-ones word both still floor to
    // top.
    constexpr std::uint64_t top = 0xffffffffULL;  // floor(sqrt(2^64 - 1))
    const struct {
        std::uint64_t n, floor;
        bool square;
    } cases[] = {
        {0, 0, true},
        {1, 1, true},
        {2, 1, false},
        {3, 1, false},
        {4, 2, true},
        {(std::uint64_t{1} << 52) + 1, std::uint64_t{1} << 26, false},
        {std::uint64_t{1} << 62, std::uint64_t{1} << 31, true},
        {std::uint64_t{1} << 63, 3037000499ULL, false},
        {94906267ULL * 94906267ULL - 1, 94906266ULL, false},
        {94906267ULL * 94906267ULL, 94906267ULL, true},
        {top * top - 1, top - 1, false},
        {top * top, top, true},
        {top * top + 1, top, false},
        {~std::uint64_t{0}, top, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isqrt(c.n), c.floor) << c.n;
        // One row drives both functions: when square is true, the exact root must equal the floor.
        EXPECT_EQ(exact_isqrt(c.n), c.square ? std::optional(c.floor) : std::nullopt) << c.n;
    }
}
