#include "domain/clear_denominators.hpp"
#include "domain/shared_part.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::rational::clear_denominators;
using zelk_domain::rational::over_scales;
using zelk_domain::rational::over_word_factors;
using zelk_domain::rational::ScaleScratch;
using zelk_domain::rational::Rational;

Rational q(std::int64_t n, std::int64_t d) { return Rational(Integer(n), Integer(d)); }

TEST(ClearDenominators, NumeratorsOverTheLcm) {
    struct Case {
        const char* name;
        std::vector<Rational> xs;
        std::vector<std::int64_t> numerators;
        std::int64_t denominator;
    };
    const Case cases[] = {
        {"empty", {}, {}, 1},
        {"integers", {q(3, 1), q(-2, 1), q(0, 1)}, {3, -2, 0}, 1},
        {"lcm, not product", {q(1, 4), q(-5, 6), q(2, 1)}, {3, -10, 24}, 12},
        {"zero keeps the lcm", {q(0, 1), q(7, 9)}, {0, 7}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = clear_denominators(c.xs);
        EXPECT_EQ(r.denominator, Integer(c.denominator));
        ASSERT_EQ(r.numerators.size(), c.numerators.size());
        for (std::size_t i = 0; i < c.numerators.size(); ++i) EXPECT_EQ(r.numerators[i], Integer(c.numerators[i]));
    }
}

TEST(ClearDenominators, BigDenominators) {
    // 2^70 and 3^50: the lcm is their product and leaves the word range.
    Integer a = Integer(2).pow_u32(70), b = Integer(3).pow_u32(50);
    std::vector<Rational> xs{Rational(Integer(1), a), Rational(Integer(-1), b)};
    auto r = clear_denominators(xs);
    EXPECT_EQ(r.denominator, a * b);
    EXPECT_EQ(r.numerators[0], b);
    EXPECT_EQ(r.numerators[1], -a);
}

// x / (r s) in lowest terms, on either road: both scales words with a word
// product (one gcd with it), or not (one gcd with each scale).
TEST(OverScales, LowestTermsOnBothRoads) {
    const Integer big = Integer(3).pow_u32(90) * Integer(35), w40 = Integer(2).pow_u32(40);
    struct Case {
        const char* name;
        Integer x, r, s;
    };
    const Case cases[] = {
        {"coprime", Integer(7), Integer(9), Integer(4)},
        {"shares with r", Integer(-30), Integer(9), Integer(4)},
        {"shares with both", Integer(12), Integer(9), Integer(4)},
        {"divisible by the product", Integer(-72), Integer(9), Integer(4)},
        {"scales of one", Integer(5), Integer(1), Integer(1)},
        {"zero", Integer(0), Integer(6), Integer(10)},
        {"big x, word scales", big, Integer(15), Integer(49)},
        {"big negative x, word scales", -big, Integer(27), Integer(10)},
        {"product past a word", w40 * Integer(3), w40, w40 * Integer(5)},
        {"big scale", Integer(7), big, Integer(5)},
        {"big x and scale", big * Integer(2), big, Integer(6)},
    };
    ScaleScratch scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rational want = Rational(c.x, c.r * c.s);
        Integer x = c.x;
        EXPECT_EQ(over_scales(std::move(x), c.r, c.s, scratch), want);
    }
}

// The gcd with a product of words found word by word: factors sharing
// primes and powers (4 2 6 49), a gcd past a word, words at 2^64 - 1, a
// negative numerator and zero, each against the canonical fraction.
TEST(OverWordFactors, LowestTermsAgainstTheWholeDenominator) {
    const std::uint64_t top = ~std::uint64_t{0};
    const Integer w64(top), big = Integer(3).pow_u32(80) * Integer(7 * 7 * 11);
    struct Case {
        const char* name;
        Integer x;
        std::vector<std::uint64_t> fs;
    };
    const Case cases[] = {
        {"coprime", Integer(5), {4, 9, 49}},
        {"shared primes and powers", Integer(2 * 2 * 2 * 2 * 2 * 3 * 7), {4, 2, 6, 49}},
        {"negative", Integer(-2 * 3 * 3 * 5), {6, 9, 10}},
        {"zero", Integer(0), {6, 10}},
        {"ones among the words", Integer(12), {1, 6, 1, 4}},
        {"gcd past a word", big * Integer(13), {3486784401u, 3486784401u, 49 * 11, 13}},
        {"words at 2^64 - 1", w64 * w64 * Integer(5), {top, top, top}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Integer d(1);
        for (std::uint64_t f : c.fs) d *= Integer(f);
        Integer x = c.x;
        EXPECT_EQ(over_word_factors(std::move(x), c.fs, d), Rational(c.x, d));
    }
}

// Denominators sharing one part G past a word (numerators of 1, so that
// none reduces): the lcm over G times the word cofactors must equal the
// one of the general definition, including where the shape breaks part-way
// (a cofactor at 2^32, a denominator far wider than G, two coprime big
// parts, a word denominator among them).
TEST(ClearDenominators, SharedBigPart) {
    const Integer p = Integer(2).pow_u32(89) - Integer(1), r = Integer(2).pow_u32(61) - Integer(1);
    const Integer g = p * Integer(6);
    auto over = [](std::int64_t n, const Integer& d) { return Rational(Integer(n), d); };
    const struct {
        const char* name;
        std::vector<Rational> xs;
    } cases[] = {
        {"G times small", {over(1, g * Integer(35)), over(-1, g), over(1, g * Integer(10)), over(2, Integer(1))}},
        {"G first met as a multiple", {over(1, g * Integer(65535)), over(1, g * Integer(3)), over(-1, g * Integer(5))}},
        {"cofactor past 2^16", {over(1, g * Integer(7)), over(1, g * Integer(65537)), over(1, g)}},
        {"cofactors near 2^32", {over(1, g * Integer(4294967291)), over(1, g * Integer(4294967279)), over(3, g)}},
        {"cofactor at 2^32", {over(1, g * Integer(7)), over(1, g * Integer(4294967296)), over(1, g)}},
        {"G squared times words", {over(1, g * g * Integer(999983)), over(1, g * g * Integer(1000003)), over(1, g * g)}},
        {"a wide one after G", {over(1, g * Integer(5)), over(1, g * g), over(1, g * Integer(3))}},
        {"G met first as a wide one", {over(1, g * Integer(4294967291)), over(1, g * Integer(3)), over(1, p)}},
        {"coprime big parts", {over(1, p * Integer(3)), over(1, r * Integer(5))}},
        {"a word denominator among them", {over(1, g * Integer(7)), over(1, Integer(9)), over(1, g)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Integer lcm(1);
        for (const Rational& x : c.xs) {
            const Integer d = x.denom();
            lcm = lcm * Integer::divexact(d, Integer::gcd(lcm, d));
        }
        const auto cleared = clear_denominators(c.xs);
        EXPECT_EQ(cleared.denominator, lcm);
        ASSERT_EQ(cleared.numerators.size(), c.xs.size());
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            EXPECT_EQ(Rational(cleared.numerators[i], lcm), c.xs[i]) << i;
        }
    }
}

// The parts below 2^bits over the shared G, or nothing: a part at the
// bound, a denominator wider than G by more than the bound (seen before or
// after G shrinks), a word denominator among them.
TEST(SharedPart, PartsBelowTheBound) {
    const Integer p = Integer(2).pow_u32(89) - Integer(1);
    auto over = [](const Integer& d) { return Rational(Integer(1), d); };
    const struct {
        const char* name;
        std::vector<Rational> xs;
        unsigned bits;
        std::vector<std::uint32_t> parts;  // empty: nothing
    } cases[] = {
        {"small parts", {over(p * Integer(6)), Rational(Integer(2)), over(p * Integer(65535)), over(p * Integer(5))}, 16, {6, 0, 65535, 5}},
        {"a part at 2^16", {over(p), over(p * Integer(65536))}, 16, {}},
        {"the same below 2^32", {over(p), over(p * Integer(65536))}, 32, {1, 65536}},
        {"a part at 2^32", {over(p), over(p * Integer(4294967296))}, 32, {}},
        {"G shrinks to the parts' gcd", {over(p * Integer(10)), over(p * Integer(15)), over(p * Integer(4))}, 16, {10, 15, 4}},
        {"wide after G", {over(p * Integer(3)), over(p * p), over(p)}, 32, {}},
        {"wide before G shrinks", {over(p * p), over(p * Integer(3))}, 32, {}},
        {"a word denominator", {over(p), over(p * Integer(2)), Rational(Integer(1), Integer(7))}, 16, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = zelk_domain::rational::shared_part(c.xs, c.bits);
        ASSERT_EQ(got.has_value(), !c.parts.empty());
        if (!got) continue;
        EXPECT_EQ(got->parts, c.parts);
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            if (c.parts[i]) {
                EXPECT_EQ(got->g * Integer(c.parts[i]), c.xs[i].denom()) << i;
            }
        }
    }
}

}  // namespace
