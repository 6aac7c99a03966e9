/*
 * Checks the modular helpers against exact expected values: extended gcd with fixed Bezout
 * coefficients, inverses, the balanced remainder, Chinese remaindering and the Jacobi symbol. A
 * zero CRT modulus must throw UserError, while other impossible cases give an empty result. Seeded
 * random wide moduli, odd, even and a power of two, compare pow_mod with Integer::mod_pow.
 */
#include "domain/number_theory/modular.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/random.hpp"
#include "helpers.hpp"

using namespace zelk_domain::number_theory;
using P = std::pair<Integer, Integer>;

TEST(Modular, ExtendedGcd) {
    struct Case {
        Integer a, b, g, x, y;
    };
    // The exact coefficients are checked, not just g = a*x + b*y: 240*(-9) + 46*47 = 2, and g
    // stays non-negative, so (-4, 0) gives x = -1.
    const Case cases[] = {{240, 46, 2, -9, 47}, {4, -6, 2, -1, -1}, {-3, 7, 1, 2, 1},
                          {0, 0, 0, 1, 0},      {-4, 0, 4, -1, 0},  {0, 5, 5, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.to_string() + ", " + c.b.to_string());
        auto [g, x, y] = extended_gcd(c.a, c.b);
        EXPECT_EQ(std::tuple(g, x, y), std::tuple(c.g, c.x, c.y));
    }
}

TEST(Modular, InverseAndBalancedRemainder) {
    EXPECT_EQ(mod_inv(Integer(3), Integer(7)), Integer(5));
    EXPECT_EQ(mod_inv(Integer(-3), Integer(7)), Integer(2));
    EXPECT_EQ(mod_inv(Integer(10), Integer(17)), Integer(12));
    // An empty result is expected when a and m share a factor (0 and 7, 2 and 4), for modulus 1
    // and for a negative modulus.
    for (auto [a, m] : {std::pair{0, 7}, {2, 4}, {4, 1}, {3, -7}}) EXPECT_FALSE(mod_inv(Integer(a), Integer(m)));
    // Results lie in (-m/2, m/2]: 5 mod 10 stays 5, but 6 becomes -4.
    const int cases[][3] = {{5, 10, 5}, {6, 10, -4}, {9, 10, -1}, {10, 10, 0}, {-2, 10, -2},
                            {3, 7, 3},  {4, 7, -3},  {1, 2, 1},   {5, 1, 0}};
    for (auto& c : cases) EXPECT_EQ(symmetric_mod(Integer(c[0]), Integer(c[1])), Integer(c[2])) << c[0] << " " << c[1];
}

TEST(Modular, ChineseRemainders) {
    // 10 is 2 mod 4 and 4 mod 6, unique mod lcm 12; 1 mod 4 and 2 mod 6 disagree mod 2, so no
    // solution exists.
    EXPECT_EQ(crt::crt(2, 4, 4, 6), P(10, 12));
    EXPECT_FALSE(crt::crt(1, 4, 2, 6));
    struct Case {
        std::vector<P> pairs;
        std::optional<P> result;
    };
    // A negative modulus gives a residue in its range: 1 mod -3 becomes -2, and 3 with -5 gives
    // modulus -15 and residue -8.
    const Case cases[] = {{{{2, 3}, {3, 5}, {2, 7}}, P(23, 105)},
                          {{{2, 4}, {0, 6}}, P(6, 12)},
                          {{{3, 12}, {5, 8}}, std::nullopt},
                          {{{-1, 7}}, P(6, 7)},
                          {{{1, -3}}, P(-2, -3)},
                          {{{1, 3}, {2, -5}}, P(-8, -15)},
                          {{}, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(crt::crt_many(c.pairs), c.result);
}

TEST(Modular, ZeroModulusIsAUserError) {
    EXPECT_THROW(crt::crt(1, 0, 2, 5), zelk_core::UserError);
    EXPECT_THROW(crt::crt_many({{1, 3}, {2, 0}}), zelk_core::UserError);
    EXPECT_THROW(crt::crt_many({{1, 0}}), zelk_core::UserError);
}

TEST(Modular, JacobiSymbol) {
    // Zero is expected for a shared factor (3/9), and also for the even modulus 8 and the negative
    // modulus -3.
    const int cases[][3] = {{2, 15, 1}, {1001, 9907, -1}, {19, 45, 1}, {8, 21, -1},
                            {5, 1, 1},  {3, 9, 0},        {5, 8, 0},   {5, -3, 0}};
    for (auto& c : cases) EXPECT_EQ(jacobi(Integer(c[0]), Integer(c[1])), c[2]) << c[0] << "/" << c[1];
    // A wide modulus goes through the multi-word steps: (2 / p) for p = 2^127 - 1 (p = 7 mod 8) is 1,
    // and (3 / p) = -(p mod 3 / 3) = -(1/3) = -1 by reciprocity (both 3 mod 4).
    const Integer p = nt_test::pow2(127) - 1;
    EXPECT_EQ(jacobi(Integer(2), p), 1);
    EXPECT_EQ(jacobi(Integer(3), p), -1);
    // p*3 and p*p share the factor p, so the symbol is 0 even at this width.
    EXPECT_EQ(jacobi(p * Integer(3), p * p), 0);
}

namespace {
// A random integer of exactly `bits` bits; odd when asked.
Integer random_bits(zelk_core::random::Xoshiro256pp& rng, unsigned bits, bool odd = false) {
    Integer r;
    for (unsigned w = 0; w * 64 < bits; ++w) {
        r <<= 64;
        r += Integer(rng.next());
    }
    // Reducing modulo 2^(bits-1) and adding 2^(bits-1) back sets the top bit, so r has exactly
    // bits bits whatever words were drawn.
    r = r.mod_floor(nt_test::pow2(bits - 1)) + nt_test::pow2(bits - 1);
    // An even r has low bit 0, so adding 1 cannot carry into a wider number.
    if (odd && r.is_even()) r += 1;
    return r;
}
}  // namespace

TEST(Modular, PowModAgreesWithOneFlintPowerOnEveryWidth) {
    // Above the width of one fmpz_powm, our own products (a word base, sliding
    // windows) must give mod_pow's value for every base sign and size, odd and
    // even moduli, and exponents with long runs of zeros and of ones.
    auto rng = zelk_core::random::Xoshiro256pp::from_u64(7);
    for (const Integer& n : {random_bits(rng, 9001, true), random_bits(rng, 8193) * Integer(2),
                             nt_test::pow2(8200)}) {
        // Three bits narrower than n, so it lies below the modulus.
        const Integer big_base = random_bits(rng, static_cast<unsigned>(n.bits()) - 3);
        const Integer bases[] = {Integer(0), Integer(1), Integer(-1), Integer(2), Integer(37),
                                 nt_test::pow2(62), nt_test::pow2(64) - 1, n - 1, n + 5,
                                 -big_base, big_base, n * Integer(3) + big_base};
        const Integer exps[] = {Integer(0), Integer(1), Integer(2), Integer(3), random_bits(rng, 64),
                                nt_test::pow2(150), nt_test::pow2(150) - 1,
                                nt_test::pow2(150) + nt_test::pow2(7) + 1};
        for (const Integer& a : bases)
            for (const Integer& e : exps) {
                SCOPED_TRACE(std::to_string(n.bits()) + " bits, base " + std::to_string(a.bits()) +
                             " bits, exponent " + std::to_string(e.bits()) + " bits");
                ASSERT_EQ(pow_mod(a, e, n), a.mod_pow(e, n));
            }
    }
    // A full-width exponent: the widest windows.
    const Integer n = random_bits(rng, 9001, true), a = random_bits(rng, 9000);
    EXPECT_EQ(pow_mod(a, n - 1, n), a.mod_pow(n - 1, n));
    // Modulus 1 leaves 0 for any base.
    EXPECT_EQ(pow_mod(Integer(5), Integer(3), Integer(1)), Integer(0));
}
