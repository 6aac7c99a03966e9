// Rational reconstruction: small tables for the bound and the sequence's end
// cases, and random fractions on big moduli, where the word-level steps do the
// work, against a plain step-by-step run of the same sequence.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "poly/core/rational_reconstruction.hpp"

namespace zelk_poly::test {
namespace {

std::optional<Rational> rr(std::int64_t a, std::int64_t m) { return rational_reconstruction(Integer(a), Integer(m)); }

std::optional<Rational> q(std::int64_t n, std::int64_t d) { return Rational(n, d); }

TEST(RationalReconstruction, SmallModuli) {
    struct Case { const char* name; std::int64_t a, m; std::optional<Rational> want; };
    const Case cases[] = {
        {"1/2 mod 101", 51, 101, q(1, 2)},
        {"1/3 mod 101", 34, 101, q(1, 3)},
        {"minus sign on the numerator", 50, 101, q(-1, 2)},
        {"small residue answers at once", 5, 101, q(5, 1)},
        {"11/13: denominator above the bound", 63, 101, std::nullopt},
        {"zero", 0, 101, q(0, 1)},
        {"a multiple of m", 303, 101, q(0, 1)},
        {"negative a reduced first", -1, 7, q(-1, 1)},
        {"m = 0", 5, 0, std::nullopt},
        {"m = 1", 5, 1, q(0, 1)},
        {"m = 1, negative a", -3, 1, q(0, 1)},
        {"remainder 0 before the bound is met", 50, 100, std::nullopt},
        // the bound is 7 for m = 101, 100, 98 and 6 for m = 97
        {"7 mod 101", 7, 101, q(7, 1)},
        {"-7 mod 101", -7, 101, q(-7, 1)},
        {"8 mod 101 is past the bound", 8, 101, std::nullopt},
        {"7 mod 100", 7, 100, q(7, 1)},
        {"-7 mod 100", 93, 100, q(-7, 1)},
        {"7 mod 98", 7, 98, q(7, 1)},
        {"-7 mod 98", -7, 98, q(-7, 1)},
        {"7 mod 97 is past the bound", 7, 97, std::nullopt},
        {"-7 mod 97 is past the bound", -7, 97, std::nullopt},
        {"6 mod 97", 6, 97, q(6, 1)},
        {"-1/6 mod 97", 16, 97, q(-1, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rr(c.a, c.m), c.want);
    }
    EXPECT_EQ(13 * 63 % 101, 11);
    EXPECT_EQ((6 * 16 + 1) % 97, 0);
}

TEST(RationalReconstruction, NegativeModulusIsABrokenPrecondition) {
    EXPECT_EQ(rr(3, 101), q(3, 1));  // the same magnitude just before must not hide the sign
    EXPECT_THROW(rr(3, -101), zelk_core::Panic);
    EXPECT_THROW(rr(3, -7), zelk_core::Panic);
    EXPECT_EQ(rr(14, -7), q(0, 1));  // a multiple of m answers before the bound is taken
}

TEST(RationalReconstruction, AbsLeAndIsNegative) {
    EXPECT_TRUE(abs_le(Integer(-7), Integer(7)));
    EXPECT_TRUE(abs_le(Integer(7), Integer(7)));
    EXPECT_FALSE(abs_le(Integer(-8), Integer(7)));
    EXPECT_TRUE(abs_le(Integer(0), Integer(0)));
    EXPECT_TRUE(is_negative(Integer(-1)));
    EXPECT_FALSE(is_negative(Integer(0)));
}

Integer random_below_bits(std::mt19937_64& rng, std::uint64_t bits) {
    std::vector<std::uint64_t> w((bits + 63) / 64);
    for (auto& x : w) x = rng();
    if (bits % 64) w.back() &= (std::uint64_t{1} << (bits % 64)) - 1;
    return Integer::from_words(w, false);
}

// The sequence one division at a time, as the definition reads.
std::optional<Rational> plain(const Integer& a, const Integer& m) {
    Integer ar = a.mod_floor(m);
    if (ar.is_zero()) return Rational();
    const Integer n = Integer::fdiv(m, 2).sqrt();
    Integer r0 = m, r1 = ar, t0 = 0, t1 = 1;
    for (;;) {
        if (r1.abs() <= n && t1.abs() <= n) {
            if (t1.is_zero() || !(ar * t1 - r1).divisible_by(m)) return std::nullopt;
            return Rational(r1, t1);
        }
        auto [quo, rem] = r0.div_rem(r1);
        Integer t = t0 - quo * t1;
        r0 = std::move(r1), r1 = std::move(rem), t0 = std::move(t1), t1 = std::move(t);
        if (r1.is_zero()) return std::nullopt;
    }
}

TEST(RationalReconstruction, EverySmallResidueAsThePlainSequence) {
    for (std::int64_t m = 1; m <= 300; ++m) {
        for (std::int64_t a = -1; a <= m; ++a) {
            SCOPED_TRACE(testing::Message() << a << " mod " << m);
            ASSERT_EQ(rr(a, m), plain(Integer(a), Integer(m)));
        }
    }
}

TEST(RationalReconstruction, BigModuliRecoverFractionsWithinTheBound) {
    std::mt19937_64 rng(17);
    // Mersenne primes of 31 and 61 bits (the word path), 89, 521 and 3217
    // bits, and a composite modulus
    for (std::uint32_t k : {31u, 61u, 89u, 521u, 3217u}) {
        SCOPED_TRACE(k);
        const Integer m = Integer(1).mul_2exp(k) - 1;
        const Integer bound = Integer::fdiv(m, 2).sqrt();
        for (int i = 0; i < 25; ++i) {
            // numerator and denominator of every size up to just past the bound
            const std::uint64_t nb = 1 + rng() % (k / 2 + 2), db = 1 + rng() % (k / 2 + 2);
            Integer n = random_below_bits(rng, nb), d = random_below_bits(rng, db) + 1;
            if (rng() & 1) n = -n;
            const Integer a = (n * d.mod_pow(m - 2, m)).mod_floor(m);
            const auto got = rational_reconstruction(a, m);
            EXPECT_EQ(got, plain(a, m));
            if (n.abs() <= bound && d <= bound) {
                EXPECT_EQ(got, Rational(n, d));
            }
            // any other representative of the residue class gives the same answer
            EXPECT_EQ(rational_reconstruction(a - m * Integer(3), m), got);
        }
    }
    // moduli on both sides of the word and leading-bits boundaries
    for (std::uint64_t bits = 58; bits <= 132; ++bits) {
        const Integer mb = random_below_bits(rng, bits) + Integer(1).mul_2exp(bits - 1);
        for (int i = 0; i < 20; ++i) {
            const Integer a = random_below_bits(rng, bits);
            ASSERT_EQ(rational_reconstruction(a, mb), plain(a, mb)) << a << " mod " << mb;
        }
    }
    const Integer m = Integer(1).mul_2exp(700) * Integer(3).pow_u32(200) + 1;
    for (int i = 0; i < 100; ++i) {
        const Integer a = random_below_bits(rng, 1 + rng() % 1017);
        EXPECT_EQ(rational_reconstruction(a, m), plain(a, m));
    }
}

TEST(RationalReconstruction, FromADenominatorGuessIsThePlainOne) {
    // Fractions sharing a denominator, at and just past Wang's bound, and
    // residues with no small fraction, under good, partial and bad guesses.
    std::mt19937_64 rng(70);
    auto big = [&](int words) {
        Integer x(1);
        for (int i = 0; i < words; ++i) x = x.mul_2exp(64) + Integer::from_u64(rng());
        return x;
    };
    const Integer m = big(9).mul_2exp(1) + Integer(1);
    const Integer bound = Integer::fdiv(m, Integer(2)).sqrt();
    Integer den = big(2);
    while (!Integer::gcd(den, m).is_one()) den += Integer(1);
    const std::vector<Integer> guesses{Integer(1), den, den * Integer(6), big(1), den * big(3)};
    std::vector<Integer> residues{Integer(0), Integer(5), m - Integer(5)};
    for (int i = 0; i < 24; ++i) {
        Integer a = big(i % 4), b = i % 3 == 0 ? den * Integer(i + 1) : den;
        if (i % 5 == 0) a = bound - Integer(i);
        if (i % 7 == 0) a = bound + Integer(i);
        if (i % 8 == 0) b = bound;
        if (i % 2 == 1) a = -a;
        if (!Integer::gcd(b, m).is_one()) continue;
        residues.push_back((a * *zelk_domain::number_theory::mod_inv(b.mod_floor(m), m)).mod_floor(m));
        residues.push_back(big(8).mod_floor(m));  // no small fraction
    }
    std::size_t found = 0;
    for (const Integer& c : residues) {
        const std::optional<Rational> want = rational_reconstruction(c, m);
        found += want ? 1 : 0;
        for (const Integer& g : guesses) EXPECT_EQ(rational_reconstruction_near(c, m, g), want) << c.to_string();
    }
    EXPECT_GT(found, 15u);
}


// A long sequence stops when the host says so: the residues of a large
// modulus take seconds each.
TEST(RationalReconstruction, AnswersTheHost) {
    std::mt19937_64 rng(5);
    const Integer m = Integer(1).mul_2exp(1 << 18) - 1;
    const Integer a = random_below_bits(rng, 1 << 18);
    static int asks_left = 0;
    asks_left = 3;
    zelk_core::interrupt::Scope scope([] { return --asks_left < 0; });
    EXPECT_THROW((void)rational_reconstruction(a, m), zelk_core::interrupt::Interrupted);
}

}  // namespace
}  // namespace zelk_poly::test
