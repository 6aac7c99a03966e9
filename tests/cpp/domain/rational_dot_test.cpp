#include "domain/rational_dot.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_domain::rational::RationalDot;

Rational q(std::int64_t n, std::int64_t d) { return Rational(Integer(n), Integer(d)); }

// Against the sum of reduced products, on denominators that share factors,
// are coprime, cancel to zero midway, and pass the word range.
TEST(RationalDot, EqualsTheSumOfReducedProducts) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int64_t> small(-40, 40), den(1, 36);
    for (int round = 0; round < 500; ++round) {
        RationalDot dot;
        Rational want;
        const int terms = 1 + round % 9;
        for (int i = 0; i < terms; ++i) {
            Rational a = q(small(rng), den(rng)), b = q(small(rng), den(rng));
            if (round % 5 == 0) a *= q(2, 1).pow(70) / q(3, 1).pow(30);
            dot.add_product(a, b);
            want += a * b;
            if (i == 2 && round % 7 == 0) {  // cancel what is there, then go on
                dot.add(-want);
                want = Rational();
            }
        }
        const Rational got = dot.take();
        EXPECT_EQ(got, want);
        // reduced: equal fractions hold the same parts
        EXPECT_EQ(got.numer(), want.numer());
        EXPECT_EQ(got.denom(), want.denom());
        // taken: zero again
        dot.add(q(1, 3));
        EXPECT_EQ(dot.take(), q(1, 3));
    }
}

// Word-sized terms whose sums, lcms and cross products pass 64 and 127
// bits part way: the sum moves to big integers there and stays right.
TEST(RationalDot, WordTermsThatOutgrowTheirWords) {
    std::mt19937_64 rng(11);
    const std::int64_t top = (std::int64_t{1} << 62) - 1;  // the largest inline value
    std::uniform_int_distribution<std::int64_t> wide(-top, top), den(1, top), tiny(1, 50);
    for (int round = 0; round < 400; ++round) {
        RationalDot dot;
        Rational want;
        const int terms = 1 + round % 12;
        for (int i = 0; i < terms; ++i) {
            const bool big = (round + i) % 3 == 0;
            const Rational a = q(wide(rng), big ? den(rng) : tiny(rng));
            const Rational b = q(round % 4 == 0 ? wide(rng) : tiny(rng), big ? tiny(rng) : den(rng) % 1000 + 1);
            if (i % 2) dot.add(a);
            else dot.add_product(a, b);
            want += i % 2 ? a : a * b;
        }
        const Rational got = dot.take();
        EXPECT_EQ(got.numer(), want.numer());
        EXPECT_EQ(got.denom(), want.denom());
        EXPECT_TRUE(dot.is_zero());
    }
    // The same top value added until the numerator passes 127 bits.
    RationalDot dot;
    Rational want;
    for (int i = 0; i < 40; ++i) {
        dot.add_product(q(top, 1), q(top, 1));
        want += q(top, 1) * q(top, 1);
    }
    dot.add_product(q(-top, 3), q(top, 7));
    want += q(-top, 3) * q(top, 7);
    EXPECT_EQ(dot.take(), want);
}

}  // namespace
