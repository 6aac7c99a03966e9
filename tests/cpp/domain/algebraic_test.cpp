/*
 * Tests arithmetic in an algebraic extension, whose elements are coefficient lists, lowest degree
 * first, reduced modulo a monic minimal polynomial over the rationals or GF(5). inv, div and
 * div_rem give an empty result for a zero or non-invertible divisor. The list helpers reduce,
 * trim, poly_mul, poly_add and poly_sub are checked directly, as are printing and the
 * constructor's checks.
 */
#include "domain/algebraic.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

using zelk_domain::algebraic::AlgebraicExtension;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

using QExt = AlgebraicExtension<RationalDomain>;
using FExt = AlgebraicExtension<FiniteField>;

// Raw (unreduced, untrimmed) lists: the tests feed the operations exactly these.
QExt::Element q(std::initializer_list<Rational> c) { return QExt::Element(QExt::Coeffs(c)); }

// Minimal polynomial α^2 - 2, so α^2 = 2.
const QExt kSqrt2({Rational(-2), 0, 1});
// α^2 - 1 = (α - 1)(α + 1), so this quotient has zero divisors.
const QExt kReducible({Rational(-1), 0, 1});

TEST(AlgebraicExtension, ArithmeticOverSqrt2) {
    const QExt& k = kSqrt2;
    EXPECT_EQ(k.mul(q({0, 1}), q({0, 1})), q({2}));
    // (1 + α)(1 - α) = 1 - α^2 = 1 - 2 = -1.
    EXPECT_EQ(k.mul(q({1, 1}), q({1, -1})), q({-1}));
    EXPECT_EQ(k.inv(q({0, 1})), q({0, Rational(1, 2)}));
    // (1 + α)(α - 1) = α^2 - 1 = 1.
    EXPECT_EQ(k.inv(q({1, 1})), q({-1, 1}));
    EXPECT_FALSE(k.inv(q({})));
    EXPECT_EQ(k.pow(q({0, 1}), 4), q({4}));
    EXPECT_EQ(k.pow(q({}), 0), q({1}));
    EXPECT_EQ(k.pow(q({}), 3), q({}));
    EXPECT_EQ(k.div(q({2}), q({0, 1})), q({0, 1}));
    EXPECT_FALSE(k.div(q({2}), q({})));
    // div_rem gives quotient and remainder: 1 / (1 + α) = α - 1 exactly, with a zero remainder.
    EXPECT_EQ(k.div_rem(q({1}), q({1, 1})), std::make_pair(q({-1, 1}), q({})));
    EXPECT_FALSE(k.div_rem(q({1}), q({})));
    EXPECT_EQ(k.neg(q({1, Rational(-1, 2)})), q({-1, Rational(1, 2)}));
    EXPECT_EQ(k.add(q({1, 1}), q({0, -1})), q({1}));  // trimmed
    EXPECT_EQ(k.sub(q({1, 1}), q({1, 1})), q({}));
    EXPECT_EQ(k.cast_u64(5), q({5}));
    EXPECT_EQ(k.cast_u64(0), q({}));
}

TEST(AlgebraicExtension, ReducibleMinimalPolynomial) {
    EXPECT_FALSE(kReducible.inv(q({1, 1})));  // 1 + α divides α^2 - 1
    // α · α = α^2 = 1, so α is its own inverse.
    EXPECT_EQ(kReducible.inv(q({0, 1})), q({0, 1}));
    EXPECT_FALSE(kReducible.div(q({1}), q({1, 1})));
}

TEST(AlgebraicExtension, IsOneGcdAndListOperations) {
    const QExt& k = kSqrt2;
    EXPECT_TRUE(k.is_one(q({1})));
    // is_one wants exactly {1}, so the untrimmed {1, 0} is not one.
    EXPECT_FALSE(k.is_one(q({1, 0})));
    EXPECT_FALSE(k.is_one(q({})));
    EXPECT_EQ(k.gcd(q({}), q({})), q({}));
    // A gcd involving a nonzero element comes out as 1.
    EXPECT_EQ(k.gcd(q({}), q({0, 1})), q({1}));
    EXPECT_EQ(k.gcd(q({2}), q({3})), q({1}));

    QExt::Coeffs m = k.min_poly();
    k.reduce(m);
    EXPECT_TRUE(m.empty());
    QExt::Coeffs shorter{3, 0};
    k.reduce(shorter);
    EXPECT_EQ(shorter, QExt::Coeffs{3});
    // α^2 = 2 gives α^6 = 8, so α^7 = 8α.
    QExt::Coeffs alpha7{0, 0, 0, 0, 0, 0, 0, 1};  // α^7 = 8α
    k.reduce(alpha7);
    EXPECT_EQ(alpha7, (QExt::Coeffs{0, 8}));
    EXPECT_TRUE(k.poly_mul({}, {1, 2}).empty());
    EXPECT_EQ(k.poly_mul({1, 1}, {1, 1}), (QExt::Coeffs{1, 2, 1}));  // not reduced
    EXPECT_EQ(k.poly_sub({1}, {1, 2}), (QExt::Coeffs{0, -2}));
    EXPECT_EQ(k.poly_add({1, 2}, {-1, -2}), QExt::Coeffs{});
    QExt::Coeffs zeros{0, 0};
    QExt::trim(zeros);
    EXPECT_TRUE(zeros.empty());
}

TEST(AlgebraicExtension, OverGF5) {
    const FiniteField f(Integer(5));
    // Minimal polynomial α^2 + 2, so α^2 = -2 = 3 in GF(5).
    const FExt k(f, {f.element(2), f.zero(), f.one()});
    auto e = [&](std::initializer_list<int> c) {
        FExt::Coeffs v;
        for (int x : c) v.push_back(f.element(x));
        return FExt::Element(v);
    };
    EXPECT_EQ(k.mul(e({0, 1}), e({0, 1})), e({3}));
    // α · 2α = 2 · 3 = 6 = 1.
    EXPECT_EQ(k.inv(e({0, 1})), e({0, 2}));
    // 10 ≡ 0 gives the empty list, and 7 ≡ 2.
    EXPECT_EQ(k.cast_u64(10), e({}));
    EXPECT_EQ(k.cast_u64(7), e({2}));
    EXPECT_EQ(k.name(), "GF(5)[α]/(2, 0, 1)");
}

TEST(AlgebraicExtension, PrintedForm) {
    const QExt& k = kSqrt2;
    EXPECT_EQ(k.to_string(q({})), "0");
    EXPECT_EQ(k.to_string(q({5})), "5");
    // Terms run from the highest degree down; non-constant coefficients are parenthesized even
    // when zero, and the constant is not.
    EXPECT_EQ(k.to_string(q({0, 1})), "(1)·α + 0");
    EXPECT_EQ(k.to_string(q({Rational(-1, 2), 0, 3})), "(3)·α^2 + (0)·α + -1/2");
    EXPECT_EQ(k.to_string(q({1, 0, Rational(3, 2)})), "(3/2)·α^2 + (0)·α + 1");
}

TEST(AlgebraicExtension, ConstructorRejectsBadMinimalPolynomials) {
    try {
        // A constant has degree 0 and is rejected.
        QExt({Rational(1)});
        FAIL();
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "minimal polynomial must have degree at least 1");
    }
    try {
        // Leading coefficient 2 fails the monic check.
        QExt({Rational(-2), 0, 2});
        FAIL();
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "minimal polynomial must be monic");
    }
    // α - 3 makes α = 3, so the generator reduces to the constant 3.
    const QExt linear({Rational(-3), 1});  // α = 3
    EXPECT_EQ(linear.generator(), q({3}));
    EXPECT_EQ(linear.inv(linear.generator()), q({Rational(1, 3)}));
}

}  // namespace
