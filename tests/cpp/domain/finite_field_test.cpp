/*
 * Tests FiniteField, whose operations take and return FiniteFieldElement values holding an Integer
 * in [0, p). element and cast_u64 reduce any integer into that range, while div, inv and div_rem
 * give nothing for a zero divisor. A modulus below 2 throws a Panic, and so does prime_u64 for a
 * prime too large for 64 bits. The last test checks every operation against plain Integer
 * arithmetic reduced mod p, for primes around 2^62, 2^63 and 2^64 and for 2^127 - 1.
 */
#include "domain/finite_field.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "core/error.hpp"

namespace {

using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::integer::Integer;

// Wraps the value as it is, without reducing it; the tests pass only values already below the
// modulus.
FiniteFieldElement el(std::int64_t v) { return FiniteFieldElement(Integer(v)); }

TEST(FiniteField, OperationsOverSeven) {
    const FiniteField f(Integer(7));
    EXPECT_EQ(f.p_minus_2(), 5);
    EXPECT_EQ(f.neg(el(0)), el(0));
    EXPECT_EQ(f.neg(el(3)), el(4));
    EXPECT_EQ(f.add(el(5), el(4)), el(2));
    EXPECT_EQ(f.sub(el(2), el(5)), el(4));
    EXPECT_EQ(f.mul(el(5), el(4)), el(6));
    // 3/5 is 2 because 5·2 = 10 = 3 mod 7. Likewise inv(5) is 3, since 5·3 = 15 = 1 mod 7.
    EXPECT_EQ(f.div(el(3), el(5)), el(2));
    EXPECT_FALSE(f.div(el(3), el(0)));
    EXPECT_EQ(f.inv(el(5)), el(3));
    EXPECT_FALSE(f.inv(el(0)));
    EXPECT_EQ(f.pow(el(0), 0), el(1));
    EXPECT_EQ(f.pow(el(0), 5), el(0));
    EXPECT_EQ(f.pow(el(3), 6), el(1));
    // The order of 3 divides 6, and 2^64 - 1 = 3 mod 6, so the result is 3^3 = 27 = 6 mod 7.
    EXPECT_EQ(f.pow(el(3), UINT64_MAX), el(6));  // 3^(2^64 - 1), 2^64 - 1 = 3 mod 6
    EXPECT_EQ(f.cast_u64(10), el(3));
    // Negative inputs reduce to the floored residue: -1 gives 6.
    EXPECT_EQ(f.element(Integer(-1)), el(6));
    EXPECT_EQ(f.element(Integer(2).pow_u32(100)), el(2));  // 2^100 = 2^(3*33+1)
    EXPECT_EQ(f.gcd(el(0), el(0)), el(0));
    // Every nonzero element is a unit, so a gcd with a nonzero operand is 1; only gcd(0, 0) is 0.
    EXPECT_EQ(f.gcd(el(0), el(3)), el(1));
    EXPECT_EQ(f.gcd(el(2), el(5)), el(1));
    EXPECT_EQ(f.div_rem(el(3), el(5)), std::make_pair(el(2), el(0)));
    EXPECT_FALSE(f.div_rem(el(3), el(0)));
    EXPECT_EQ(f.name(), "GF(7)");
}

TEST(FiniteField, OverTwo) {
    const FiniteField f(Integer(2));
    // For p = 2 the exponent p - 2 is 0, and negation leaves 1 unchanged.
    EXPECT_EQ(f.p_minus_2(), 0);
    EXPECT_EQ(f.div(el(1), el(1)), el(1));
    EXPECT_EQ(f.neg(el(1)), el(1));
    EXPECT_EQ(f.add(el(1), el(1)), el(0));
}

TEST(FiniteField, PrimeU64) {
    EXPECT_EQ(FiniteField(*Integer::from_decimal("18446744073709551557")).prime_u64(),
              18446744073709551557ULL);
    try {
        // This prime is above 2^64, so prime_u64 throws a Panic whose text repeats the prime.
        FiniteField(*Integer::from_decimal("18446744073709551629")).prime_u64();
        FAIL();
    } catch (const zelk_core::Panic& e) {
        EXPECT_STREQ(e.what(), "prime 18446744073709551629 does not fit in a u64");
    }
}

TEST(FiniteField, ModulusBelowTwoIsRefusedNotAborted) {
    for (std::int64_t p : {1, 0, -7}) EXPECT_THROW(FiniteField{Integer(p)}, zelk_core::Panic) << p;
}

// The machine-word path (p < 2^63) and the Integer path agree with plain
// Integer arithmetic reduced modulo p, at the edges of both representations.
TEST(FiniteField, EveryPathAgreesWithIntegerArithmetic) {
    const Integer two(2);
    const Integer kPrimes[] = {
        Integer(3),
        Integer(4611686018427387847LL),     // largest prime below 2^62
        Integer(4611686018427388039LL),     // smallest prime above 2^62
        Integer(9223372036854775783LL),     // largest prime below 2^63
        *Integer::from_decimal("9223372036854775837"),   // smallest prime above 2^63
        *Integer::from_decimal("18446744073709551557"),  // largest prime below 2^64
        two.pow_u32(127) - 1,
    };
    std::mt19937_64 rng(7);
    for (const Integer& p : kPrimes) {
        SCOPED_TRACE(p.to_string());
        const FiniteField f(p);
        auto random = [&] {
            // Three random words give values up to 192 bits. One draw in eight is replaced by p-1,
            // p-2 or p-3, and one in eight by 0, 1 or 2, to reach the edges of the range.
            Integer x = Integer(rng()) * Integer(rng()) * Integer(rng());
            if (rng() % 8 == 0) x = p - 1 - Integer(rng() % 3);
            if (rng() % 8 == 0) x = Integer(rng() % 3);
            return f.element(x);
        };
        for (int i = 0; i < 300; ++i) {
            const FiniteFieldElement a = random(), b = random();
            // element must leave every value in [0, p), which the exact comparisons below rely on.
            ASSERT_TRUE(a.value >= 0 && a.value < p);
            EXPECT_EQ(f.add(a, b).value, (a.value + b.value).mod_floor(p));
            EXPECT_EQ(f.sub(a, b).value, (a.value - b.value).mod_floor(p));
            EXPECT_EQ(f.mul(a, b).value, (a.value * b.value).mod_floor(p));
            EXPECT_EQ(f.neg(a).value, (-a.value).mod_floor(p));
            const std::uint64_t e = rng() % 1000;
            // A zero exponent is expected to give 1, including for a zero base.
            EXPECT_EQ(f.pow(a, e).value, e == 0 ? Integer(1) : a.value.mod_pow(Integer(e), p));
            // A quotient must multiply back to the dividend; a missing quotient is allowed only
            // for a zero divisor.
            if (auto q = f.div(a, b)) {
                EXPECT_EQ(f.mul(*q, b), a);
            } else {
                EXPECT_TRUE(b.value.is_zero());
            }
            EXPECT_EQ(f.cast_u64(rng()).value.to_u64().has_value(), true);
        }
        const std::uint64_t n = rng();
        // For 2^127 - 1, which is above every u64, cast_u64 returns n itself; for the smaller
        // primes it reduces n.
        EXPECT_EQ(f.cast_u64(n).value, Integer(n).mod_floor(p));
    }
}

}  // namespace
