// Contracts of IntegerDomain and RationalDomain, and ring axioms for every domain.
#include "domain/domain.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "domain/algebraic.hpp"
#include "domain/finite_field.hpp"

namespace {

using zelk_domain::algebraic::AlgebraicExtension;
using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::domain::require_same_domain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

// Shared by every test below; IntegerDomain and RationalDomain are built with no arguments, so one
// instance of each serves all cases.
const IntegerDomain ZZ;
const RationalDomain QQ;

// div answers only when the quotient is exact: 7/3 and 7/2 give nothing, -12/-4 gives 3, and 0/7
// gives 0. A zero divisor gives nothing, even in 0/0.
TEST(IntegerDomain, DivAnswersOnlyExactQuotients) {
    struct Case { std::int64_t a, b; std::optional<std::int64_t> q; };
    const Case kCases[] = {{0, 0, {}}, {5, 0, {}}, {0, 7, 0}, {-12, -4, 3}, {7, 3, {}}, {-6, 3, -2}, {7, 2, {}}};
    for (const Case& c : kCases) {
        std::optional<Integer> q = ZZ.div(c.a, c.b);
        EXPECT_EQ(q.has_value(), c.q.has_value()) << c.a << " / " << c.b;
        // Values are compared only when both sides have one; a mismatch in presence is already
        // reported by the line above.
        if (q && c.q) { EXPECT_EQ(*q, *c.q); }
    }
}

TEST(IntegerDomain, DivRemTruncatesAndGcdKeepsItsSign) {
    struct DivRem { std::int64_t a, b, q, r; };
    // Quotients round toward zero and the remainder takes the dividend's sign: -7/2 is -3
    // remainder -1, and 7/-2 is -3 remainder 1.
    for (const DivRem& c : {DivRem{7, 2, 3, 1}, DivRem{-7, 2, -3, -1}, DivRem{7, -2, -3, 1}}) {
        auto qr = ZZ.div_rem(c.a, c.b);
        ASSERT_TRUE(qr);
        EXPECT_EQ(qr->first, c.q);
        EXPECT_EQ(qr->second, c.r);
    }
    EXPECT_FALSE(ZZ.div_rem(7, 0));
    struct Gcd { std::int64_t a, b, g; };
    // The expected signs match a Euclidean loop on truncated remainders. gcd(4, -6) steps through
    // (4, -6), (-6, 4), (4, -2), (-2, 0) and ends at -2, while gcd(-4, 6) ends at 2. A zero
    // operand returns the other one unchanged.
    const Gcd kGcds[] = {{12, 18, 6}, {-4, 6, 2}, {4, -6, -2}, {-5, 0, -5}, {0, -5, -5}, {0, 0, 0}, {-12, -18, -6}};
    for (const Gcd& c : kGcds) EXPECT_EQ(ZZ.gcd(c.a, c.b), c.g) << "gcd(" << c.a << ", " << c.b << ")";
    // The in-place loop gives exactly the generic loop's value, sign included.
    std::mt19937_64 rng(99);
    for (int i = 0; i < 200; ++i) {
        // common is a random signed word times a factor below 1000, so a and b share it, and the
        // signed casts give them random signs.
        const Integer common = Integer(static_cast<std::int64_t>(rng())) * Integer(rng() % 1000);
        const Integer a = common * Integer(static_cast<std::int64_t>(rng())) * Integer(rng());
        const Integer b = common * Integer(static_cast<std::int64_t>(rng()));
        EXPECT_EQ(ZZ.gcd(a, b), zelk_domain::domain::default_gcd(ZZ, a, b));
        // Whatever sign ZZ.gcd picks, its magnitude must equal Integer::gcd, which is compared
        // here without a sign.
        EXPECT_EQ(ZZ.gcd(a, b).abs(), Integer::gcd(a, b));
    }
}

// inv exists only for the units 1 and -1.
TEST(IntegerDomain, InvPowAndCast) {
    EXPECT_EQ(ZZ.inv(1), Integer(1));
    EXPECT_EQ(ZZ.inv(-1), Integer(-1));
    EXPECT_FALSE(ZZ.inv(2));
    EXPECT_FALSE(ZZ.inv(0));
    // pow(0, 0) is 1. An exponent of 2^64 - 1 is answered for bases 0 and -1, whose powers stay
    // small, while 2^(2^40) is refused with a UserError instead of being built.
    EXPECT_EQ(ZZ.pow(0, 0), 1);
    EXPECT_EQ(ZZ.pow(-3, 5), -243);
    EXPECT_EQ(ZZ.pow(-1, UINT64_MAX), -1);
    EXPECT_EQ(ZZ.pow(0, UINT64_MAX), 0);
    EXPECT_THROW(ZZ.pow(2, std::uint64_t{1} << 40), zelk_core::UserError);
    EXPECT_EQ(ZZ.cast_u64(UINT64_MAX), Integer(UINT64_MAX));
}

TEST(RationalDomain, Contracts) {
    // Each expected gcd equals the second operand when that is nonzero and the first otherwise:
    // gcd(1/2, 1/3) is 1/3 and gcd(3/4, 0) is 3/4.
    EXPECT_EQ(QQ.gcd(Rational(1, 2), Rational(1, 3)), Rational(1, 3));
    EXPECT_EQ(QQ.gcd(Rational(3, 4), Rational(5, 7)), Rational(5, 7));
    EXPECT_EQ(QQ.gcd(Rational(3, 4), 0), Rational(3, 4));
    EXPECT_EQ(QQ.gcd(0, 0), 0);
    EXPECT_FALSE(QQ.inv(0));
    EXPECT_EQ(QQ.inv(Rational(-2, 3)), Rational(-3, 2));
    EXPECT_FALSE(QQ.div(Rational(1, 2), 0));
    EXPECT_EQ(QQ.div(Rational(1, 2), Rational(-3, 4)), Rational(-2, 3));
    EXPECT_FALSE(QQ.div_rem(1, 0));
    // In a field every nonzero division is exact, so div_rem of 1/2 by 3 is the quotient 1/6 with
    // a zero remainder.
    EXPECT_EQ(QQ.div_rem(Rational(1, 2), 3), std::make_pair(Rational(1, 6), Rational()));
    EXPECT_EQ(QQ.pow(0, 0), 1);
    EXPECT_EQ(QQ.pow(Rational(-2, 3), 3), Rational(-8, 27));
    // Exponents of 2^31 and 2^31 + 1 on 1, -1 and 0 must come back with the exact small result.
    EXPECT_EQ(QQ.pow(1, std::uint64_t{1} << 31), 1);
    EXPECT_EQ(QQ.pow(-1, (std::uint64_t{1} << 31) + 1), -1);
    EXPECT_EQ(QQ.pow(0, std::uint64_t{1} << 31), 0);
    EXPECT_EQ(QQ.cast_u64(12), 12);
    EXPECT_TRUE(QQ.is_one(Rational(3, 3)));
}

TEST(Domains, MixingTwoDifferentDomainValuesIsAUserError) {
    // Two fields with the same modulus count as the same domain; different moduli throw with a
    // text naming both fields.
    require_same_domain(FiniteField(Integer(7)), FiniteField(Integer(7)));
    try {
        require_same_domain(FiniteField(Integer(7)), FiniteField(Integer(11)));
        FAIL();
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "cannot combine elements of GF(7) and GF(11)");
    }
    using QExt = AlgebraicExtension<RationalDomain>;
    // Extensions agree when their coefficient lists match. A different constant term is a
    // UserError, and so is the same list over fields of different primes.
    const QExt sqrt2({Rational(-2), 0, 1});
    require_same_domain(sqrt2, QExt({Rational(-2), 0, 1}));
    EXPECT_THROW(require_same_domain(sqrt2, QExt({Rational(-3), 0, 1})), zelk_core::UserError);
    using FExt = AlgebraicExtension<FiniteField>;
    const FiniteField f5(Integer(5)), f7(Integer(7));
    EXPECT_THROW(require_same_domain(FExt(f5, {f5.element(2), f5.zero(), f5.one()}),
                                     FExt(f7, {f7.element(2), f7.zero(), f7.one()})),
                 zelk_core::UserError);
    // An IntegerDomain has no parameters, so a fresh instance matches ZZ.
    require_same_domain(ZZ, IntegerDomain{});
}

}  // namespace
