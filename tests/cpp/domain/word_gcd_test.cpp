#include "domain/word_gcd.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <bit>
#include <random>

using zelk_domain::word_gcd::gcd;

// Zeros, powers of two on either side, the top of the word, and a gcd that
// is a shifted odd number.
TEST(WordGcd, EdgesAndShifts) {
    constexpr std::uint64_t top = ~std::uint64_t{0};
    const struct {
        std::uint64_t a, b, g;
    } cases[] = {
        {0, 0, 0},
        {0, 7, 7},
        {7, 0, 7},
        {1, top, 1},
        {top, top, top},
        {top, top - 1, 1},
        {std::uint64_t{1} << 63, std::uint64_t{1} << 40, std::uint64_t{1} << 40},
        {std::uint64_t{3} << 50, std::uint64_t{9} << 20, std::uint64_t{3} << 20},
        {(std::uint64_t{1} << 61) - 1, ((std::uint64_t{1} << 61) - 1) * 6 / 2, (std::uint64_t{1} << 61) - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gcd(c.a, c.b), c.g) << c.a << " " << c.b;
        EXPECT_EQ(gcd(c.b, c.a), c.g) << c.b << " " << c.a;
    }
    static_assert(gcd(12, 18) == 6);
}

// Against Euclid on random words with a planted common factor.
TEST(WordGcd, AgreesWithEuclid) {
    std::mt19937_64 rng(90);
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t g = rng() >> (rng() % 64);
        const int room = 64 - std::bit_width(g);
        const std::uint64_t a = g * (room == 0 ? 1 : rng() >> (64 - room));
        const std::uint64_t b = g * (room == 0 ? 1 : rng() >> (64 - room));
        EXPECT_EQ(gcd(a, b), std::gcd(a, b)) << a << " " << b;
    }
}
