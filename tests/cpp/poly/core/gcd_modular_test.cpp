// The modular integer gcd and the step from it to the sequence's exact result:
// every route must give what the subresultant sequence over Z gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "dense_test_util.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/gcd_modular.hpp"

namespace zelk_poly::test {
namespace {

using zelk_poly::gcd::Cofactors;
using zelk_poly::gcd::exact_quotient;
using zelk_poly::gcd::kSequencePrimeLimit;
using zelk_poly::gcd::modular_gcd;
using zelk_poly::gcd::sequence_result;
using zelk_poly::gcd::subresultant_gcd;

ZPoly random_poly(std::mt19937_64& rng, int degree, std::int64_t spread) {
    Coeffs c(degree + 1);
    for (auto& x : c) x = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * spread + 1)) - spread;
    if (c.back() == 0) c.back() = 1;
    return zpoly(c);
}

ZPoly big_poly(std::mt19937_64& rng, int degree, int bits) {
    ZPoly p(IntegerDomain{});
    p.coeffs.resize(static_cast<std::size_t>(degree) + 1);
    for (auto& x : p.coeffs) {
        x = Integer(rng() >> 1);
        for (int b = 63; b < bits; b += 63) x = x.mul_2exp(63) + Integer(rng() >> 1);
        if (rng() & 1) x = -x;
    }
    p.trim_trailing_zeros();
    return p;
}

TEST(ExactQuotient, DividesOnlyWhenExact) {
    struct Case { const char* name; Coeffs a, g; std::optional<Coeffs> q; };
    const Case cases[] = {
        {"product", {-2, -1, 1}, {1, 1}, Coeffs{-2, 1}},
        {"remainder", {-1, 0, 1}, {2, 1}, std::nullopt},
        {"quotient digits carry (x^10 - 1024 by x - 2)", {-1024, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {-2, 1},
         Coeffs{512, 256, 128, 64, 32, 16, 8, 4, 2, 1}},
        {"non-monic divisor", {-9, 0, 4}, {3, 2}, Coeffs{-3, 2}},
        {"lower degree", {1, 1}, {1, 0, 1}, std::nullopt},
        {"constant divisor", {4, -6}, {-2}, Coeffs{-2, 3}},
        {"constant that does not divide", {4, -5}, {2}, std::nullopt},
        {"divisible at 2^w only", {2, 0, 1}, {1, 1}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ZPoly> q = exact_quotient(zpoly(c.a), zpoly(c.g));
        ASSERT_EQ(q.has_value(), c.q.has_value());
        if (q) { EXPECT_EQ(ints(*q), *c.q); }
    }
}

// Common factors with content and sign dropped, through one or many primes.
TEST(ModularGcd, RecoversThePrimitiveCommonFactor) {
    std::mt19937_64 rng(7);
    struct Case { int degree_a, degree_b, degree_c, bits; };
    const Case cases[] = {{3, 2, 1, 8}, {20, 30, 10, 4}, {40, 40, 25, 60}, {15, 10, 8, 200}, {1, 1, 0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        for (int round = 0; round < 4; ++round) {
            ZPoly a = big_poly(rng, c.degree_a, c.bits), b = big_poly(rng, c.degree_b, c.bits);
            ZPoly common = big_poly(rng, c.degree_c, c.bits);
            if (modular_gcd(a, b).degree() != 0) continue;  // the cofactors share a factor
            ZPoly g = modular_gcd(a.primitive_part() * common, b.primitive_part() * common);
            ZPoly expected = common.primitive_part();
            if (expected.lcoeff().is_negative()) expected = expected.neg();
            EXPECT_EQ(g, expected);
        }
    }
    // leading coefficients 6 and 6 over a gcd with 6: images scaled by gamma = 6
    EXPECT_EQ(ints(modular_gcd(zpoly({-3, -1, 2}) * zpoly({1, 3}), zpoly({6, -7, 2}) * zpoly({1, 3})) ),
              Coeffs({-3, -7, 6}));
    EXPECT_EQ(ints(modular_gcd(zpoly({1, 0, 1}), zpoly({-1, 1}))), Coeffs({1}));
    // Cofactors x and x + 59 share a root modulo 59, the second prime below
    // 64: that image has degree 3 and must not join the Chinese remainders
    // (one prime alone is too small for the coefficient 1000).
    const ZPoly g = zpoly({-777, 1000, 1});
    EXPECT_EQ(modular_gcd(zpoly({0, 1}) * g, zpoly({59, 1}) * g, 64), g);
    EXPECT_EQ(modular_gcd(zpoly({0, 1}) * g, zpoly({61 * 59, 1}) * g, 64), g);
}

// Inputs with coefficients in {-1, 0, 1} are where c = +-1 happens, the fold's
// sign can flip and the sequence is often abnormal; the larger spreads give
// |lc g| > 1. Every answer must be the sequence's own.
TEST(SequenceResult, AgreesWithTheSequence) {
    std::mt19937_64 rng(31);
    for (int round = 0; round < 400; ++round) {
        const std::int64_t spread = round % 4 == 3 ? 20 : 1;
        ZPoly c = random_poly(rng, 1 + round % 5, spread);
        ZPoly a = random_poly(rng, 1 + round % 7, spread) * c, b = random_poly(rng, 1 + round % 4, spread) * c;
        if (round % 9 == 0) b = c;
        a = a.primitive_part();
        b = b.primitive_part();
        if (a.degree() < b.degree()) std::swap(a, b);
        if (b.degree() < 1) continue;
        ZPoly g = modular_gcd(a, b);
        if (g.degree() < 1) continue;
        SCOPED_TRACE(round);
        const ZPoly expected = subresultant_gcd(a, b);
        EXPECT_EQ(sequence_result(a, b, g), expected);
        // Primes below 2^7 often divide a principal coefficient, and the
        // degrees modulo them must not be trusted before they are proved.
        EXPECT_EQ(sequence_result(a, b, g, 128), expected);
        EXPECT_EQ(modular_gcd(a, b, 64), g);
        // With the cofactors the resultant may settle c != +-1 first; where
        // |Res| = 1 (c = +-1) it must leave the sign to the sequence.
        const ZPoly u = *exact_quotient(a, g), v = *exact_quotient(b, g);
        EXPECT_EQ(sequence_result(a, b, g, kSequencePrimeLimit, Cofactors{u, v}), expected);
        EXPECT_EQ(sequence_result(a, b, g, 128, Cofactors{u, v}), expected);
    }
}

ZPoly cyclotomic(int n) {
    Coeffs c(n + 1);
    c[0] = -1;
    c[n] = 1;
    ZPoly p = zpoly(c);
    for (int d = 1; d < n; ++d) {
        if (n % d == 0) p = *exact_quotient(p, cyclotomic(d));
    }
    return p;
}

// gcd(f, f') for squareful f: the sequence drops degrees (symmetric factors
// make it abnormal near the end), the scale c is far from +-1, and that must
// be settled at one prime, not after primes past the Hadamard bound on the
// missing principal coefficients (thousands of sequences at degree 3432).
// Small primes check the shortcut on degrees that a prime loses.
TEST(SequenceResult, AbnormalEndsSettleTheScaleAtOnePrime) {
    std::mt19937_64 rng(5);
    struct Case { int phi_a, phi_b; };
    for (const Case& c : {Case{15, 7}, Case{21, 10}, Case{105, 11}, Case{30, 13}}) {
        SCOPED_TRACE(c.phi_a);
        const ZPoly common = cyclotomic(c.phi_a) * cyclotomic(c.phi_b);
        const ZPoly f = common * common, df = f.derivative();
        const ZPoly expected = subresultant_gcd(f, df);
        EXPECT_EQ(f.gcd(df), expected);
        EXPECT_EQ(sequence_result(f, df.primitive_part(), common, 128), subresultant_gcd(f, df.primitive_part()));
    }
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const ZPoly a = random_poly(rng, 1 + round % 6, 1), b = random_poly(rng, 1 + round % 5, 2);
        ZPoly f = (a * a * b).primitive_part();
        if (f.lcoeff().is_negative()) f = f.neg();
        const ZPoly df = f.derivative().primitive_part();
        const ZPoly g = modular_gcd(f, df);
        if (g.degree() < 1 || g.degree() == df.degree()) continue;
        const ZPoly expected = subresultant_gcd(f, df);
        EXPECT_EQ(sequence_result(f, df, g), expected);
        EXPECT_EQ(sequence_result(f, df, g, 128), expected);
    }
    // c = +-1 where a prime below the bound loses the degree just above the
    // gcd's: there the last element modulo p is not the image of the last
    // over Z, and only the similar subresultant of degree d is.
    struct Pair { Coeffs a, b; std::uint64_t primes_below; };
    for (const Pair& pair : {Pair{{0, 1, 0, -2, 0, 0, 0, 1}, {-1, 1, 2, -1, -2, 0, 1}, 36},
                             Pair{{0, 0, 0, 1, 2, -1, 0, 3, -2, 1}, {-1, -2, 1, 0, -2, 3, -2, 1}, 44}}) {
        const ZPoly a = zpoly(pair.a), b = zpoly(pair.b);
        EXPECT_EQ(sequence_result(a, b, modular_gcd(a, b), pair.primes_below), subresultant_gcd(a, b));
    }
    const ZPoly common = cyclotomic(1001) * cyclotomic(997);
    const ZPoly f = common * common;
    EXPECT_EQ(f.gcd(f.derivative()), common);
}

// Over prime fields the gcd runs the sequence on words; the result is the
// sequence's last element itself, unnormalised, exactly as the generic walk
// leaves it (p = 5 makes degree drops of two and more common).
TEST(FieldGcd, WordSequenceIsTheGenericSequence) {
    std::mt19937_64 rng(17);
    for (std::uint64_t p : {std::uint64_t{5}, std::uint64_t{2147483647}, (std::uint64_t{1} << 61) - 1}) {
        SCOPED_TRACE(p);
        const FiniteField f{Integer(p)};
        const zelk_domain::modular::WordField w(p);
        for (int round = 0; round < 60; ++round) {
            auto draw = [&](int degree) {
                Coeffs c(degree + 1);
                for (auto& x : c) x = static_cast<std::int64_t>(rng() % p);
                if (c.back() == 0) c.back() = 1;
                return fpoly(f, c);
            };
            GFPoly common = draw(round % 4), a = draw(1 + round % 6) * common, b = draw(round % 5) * common;
            if (round % 9 == 0) b = common;
            EXPECT_EQ(a.gcd(b), subresultant_gcd(a, b));
            EXPECT_EQ(b.gcd(a), subresultant_gcd(b, a));
            using zelk_poly::dense::WPoly;
            auto words = [&](const GFPoly& x) {
                std::vector<std::uint64_t> v;
                for (const auto& c : x.coeffs) v.push_back(*c.value.to_u64());
                return WPoly::from_coeffs(v, w);
            };
            EXPECT_EQ(words(a).gcd(words(b)), words(subresultant_gcd(a, b)));
        }
    }
}

// Long sequences, where the scalars are replayed as fractions over hundreds
// of steps: a gcd of degree 0, one of full degree (b | a), a common factor,
// and sparse operands whose sequences drop several degrees at once.
TEST(FieldGcd, LongSequencesAreTheGenericSequence) {
    std::mt19937_64 rng(19);
    for (std::uint64_t p : {std::uint64_t{101}, std::uint64_t{2147483647}, (std::uint64_t{1} << 61) - 1}) {
        SCOPED_TRACE(p);
        const FiniteField f{Integer(p)};
        auto draw = [&](int degree, int every) {
            Coeffs c(degree + 1, 0);
            for (int i = 0; i <= degree; i += every) c[i] = static_cast<std::int64_t>(rng() % p);
            c.back() = 1 + static_cast<std::int64_t>(rng() % (p - 1));
            return fpoly(f, c);
        };
        const GFPoly common = draw(60, 1), b = draw(90, 1);
        const std::pair<GFPoly, GFPoly> cases[] = {
            {draw(150, 1), draw(149, 1)},
            {b * draw(60, 1), b},
            {common * draw(90, 1), common * draw(80, 1)},
            {draw(160, 7), draw(150, 5)},
        };
        for (const auto& [x, y] : cases) {
            EXPECT_EQ(x.gcd(y), subresultant_gcd(x, y));
            EXPECT_EQ(y.gcd(x), subresultant_gcd(y, x));
        }
    }
}

// Seeds on which the heuristic's evaluations fail or its sign check cannot
// decide, so the integer sequence used to run (coefficients of +-1 make both
// common): compared with the sequence where it takes at most seconds (the
// degree-1000 ones under ZELK_SLOW); at degree 2000, where it took minutes,
// the result must be the common factor up to the sign rule.
TEST(Gcd, SeedsThatUsedToRunTheIntegerSequence) {
    struct Case { std::uint64_t seed; int degree; std::int64_t spread; bool slow; };
    const Case cases[] = {{1, 60, 1, false},   {2, 80, 1, false},    {3, 120, 2, false},  {4, 100, 1, false},
                          {5, 2000, 1, false}, {6, 2000, 3, false},  {7, 2000, 100, false}, {9, 2000, 1, false},
                          {8, 1000, 1, true},  {12, 1000, 3, true}};
    for (const Case& c : cases) {
        if (c.slow && !std::getenv("ZELK_SLOW")) continue;
        SCOPED_TRACE(c.seed);
        std::mt19937_64 rng(c.seed);
        ZPoly common = random_poly(rng, c.degree / 2, c.spread);
        ZPoly a = random_poly(rng, c.degree - c.degree / 2, c.spread) * common;
        ZPoly b = random_poly(rng, c.degree - c.degree / 2, c.spread) * common;
        ZPoly g = a.gcd(b);
        if (c.degree <= 1000) {
            EXPECT_EQ(g, subresultant_gcd(a, b));
            EXPECT_EQ(b.gcd(a), subresultant_gcd(b, a));
        } else {
            EXPECT_TRUE(exact_quotient(g, common.primitive_part()).has_value());
            EXPECT_TRUE(g == g.primitive_part() || g == g.neg().primitive_part());
        }
    }
}

}  // namespace
}  // namespace zelk_poly::test
