// Evaluation, composition, coefficient maps, reversal, truncation, monic
// associates and exact division, over fields and rings, including the
// recursive form Z[y][x].
#include <gtest/gtest.h>

#include <random>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "dense_test_util.hpp"
#include "poly/core/evaluate.hpp"
#include "poly/core/exact_division.hpp"
#include "poly/core/polynomial_ring.hpp"
#include "poly/core/transform.hpp"

namespace zelk_poly::test {
namespace {

using evaluate::compose;
using evaluate::evaluate;
using exact_division::divide_exact;

TEST(Transform, EvaluateAndCompose) {
    EXPECT_EQ(evaluate(zpoly({}), Integer(5)), Integer(0));
    EXPECT_EQ(evaluate(zpoly({-1, 0, 3}), Integer(-2)), Integer(11));
    const FiniteField f = gf(7);
    EXPECT_EQ(evaluate(fpoly(f, {1, 1, 1}), f.element(Integer(2))), f.element(Integer(0)));  // 7 = 0
    struct Case { const char* name; Coeffs p, q, composed; };
    const Case cases[] = {
        {"x^2 + 1 at x + 1", {1, 0, 1}, {1, 1}, {2, 2, 1}},
        {"at a constant", {1, 2, 3}, {2}, {17}},
        {"zero outer", {}, {1, 1}, {}},
        {"cube at x^2 - x", {0, 0, 0, 1}, {0, -1, 1}, {0, 0, 0, -1, 3, -3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compose(zpoly(c.p), zpoly(c.q)), zpoly(c.composed));
    }
}

// Over Q the value comes from the cleared numerators in one reduction: the
// same as Horner's rule on reduced rationals, roots and integers included.
TEST(Transform, EvaluatesOverQLikeHorner) {
    std::mt19937_64 rng(93);
    std::vector<Rational> big;
    for (int i = 0; i < 60; ++i) {
        big.emplace_back(static_cast<std::int64_t>(rng() % 2001) - 1000,
                         i % 5 == 0 ? Integer(rng()) * Integer(rng()) + 1 : Integer(1 + rng() % 999));
    }
    const struct {
        const char* name;
        QPoly p;
        Rational x;
    } cases[] = {
        {"zero", qpoly(Coeffs{}), Rational(3, 7)},
        {"constant", qpoly({Rational(-5, 6)}), Rational(3, 7)},
        {"at zero", qpoly({Rational(1, 2), Rational(3, 4)}), Rational(0)},
        {"at an integer", qpoly({Rational(1, 2), Rational(3, 4), Rational(-7, 6)}), Rational(-4)},
        {"at a root: (2x - 1)(3x + 2)", qpoly(Coeffs{-2, 1, 6}), Rational(1, 2)},
        {"to an integer: x^2 / 4 at 2/3 plus 8/9", qpoly({Rational(8, 9), Rational(0), Rational(1, 4)}), Rational(2, 3)},
        {"wide denominators", qpoly(big), Rational(-5, 12)},
        {"at a wide fraction", qpoly(big), Rational(Integer(rng()) + 1, Integer(rng()) * Integer(rng()) + 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluate(c.p, c.x), evaluate<RationalDomain>(c.p, c.x));
    }
}

// A Horner step over Q costs the accumulator's length: the cancellation
// point counts it, so 3000 steps at a word x (millions of limb products,
// fewer steps than one ask of a plain poll takes) still reach the host.
TEST(Transform, EvaluationOverQPollsByTheAccumulatorLength) {
    std::vector<Integer> num;
    for (int i = 0; i < 3000; ++i) num.emplace_back(i % 1000 - 500);
    const Rational x(Integer(std::int64_t{1} << 62) + 1, Integer(3));
    {
        zelk_core::interrupt::Scope fresh([] { return false; });
        zelk_core::interrupt::poll_now();  // a whole period before the next ask
    }
    zelk_core::interrupt::Scope stop([] { return true; });
    EXPECT_THROW((void)evaluate::evaluate_cleared(num, Integer(7), x), zelk_core::interrupt::Interrupted);
}

// The same over Z through the generic Horner loop, which once never polled.
TEST(Transform, EvaluationOverZPollsByTheAccumulatorLength) {
    std::vector<Integer> coeffs;
    for (int i = 0; i < 3000; ++i) coeffs.emplace_back(i % 1000 - 500);
    const auto p = ZPoly::from_coeffs(coeffs, IntegerDomain{});
    const Integer x = Integer(std::int64_t{1} << 62) + 1;
    {
        zelk_core::interrupt::Scope fresh([] { return false; });
        zelk_core::interrupt::poll_now();  // a whole period before the next ask
    }
    zelk_core::interrupt::Scope stop([] { return true; });
    EXPECT_THROW((void)evaluate::evaluate(p, x), zelk_core::interrupt::Interrupted);
}

TEST(Transform, MapReverseTruncateMonic) {
    const FiniteField f5 = gf(5);
    auto to_f5 = [&](const Integer& c) { return f5.element(c); };
    EXPECT_EQ(transform::map_coefficients(zpoly({3, 1, 5}), f5, to_f5), fpoly(f5, {3, 1}));  // 5x^2 vanishes
    EXPECT_EQ(transform::reverse(zpoly({0, 3, 2})), zpoly({2, 3}));
    EXPECT_EQ(transform::reverse(zpoly({0, 3, 2}), 5), zpoly({0, 0, 2, 3}));
    EXPECT_EQ(transform::truncate(zpoly({1, 2, 0, 4}), 3), zpoly({1, 2}));
    EXPECT_EQ(transform::truncate(zpoly({1, 2}), 9), zpoly({1, 2}));
    EXPECT_EQ(transform::monic(fpoly(gf(7), {1, 0, 3})), fpoly(gf(7), {5, 0, 1}));
    EXPECT_TRUE(transform::monic(qpoly(Coeffs{})).is_zero());

    using K = AlgebraicExtension<RationalDomain>;
    K k({Rational(-1), Rational(0), Rational(1)});  // alpha^2 - 1: alpha - 1 is a zero divisor
    auto p = DenseUnivariatePolynomial<K>::from_coeffs({k.one(), k.element({Rational(-1), Rational(1)})}, k);
    EXPECT_THROW(transform::monic(p), zelk_core::UserError);
}

TEST(ExactDivision, AnswersOnlyWhenTheDivisorDivides) {
    struct Case { const char* name; Coeffs a, b; std::optional<Coeffs> q; };
    const Case cases[] = {
        {"x^2 - 1 by x - 1", {-1, 0, 1}, {-1, 1}, Coeffs{1, 1}},
        {"content 6 by 2", {6, 12, 6}, {2, 2}, Coeffs{3, 3}},
        {"leading quotient not integral", {1, 0, 1}, {0, 2}, std::nullopt},
        {"nonzero remainder", {1, 0, 1}, {1, 1}, std::nullopt},
        {"divisor of higher degree", {1, 1}, {1, 0, 1}, std::nullopt},
        {"zero dividend", {}, {1, 1}, Coeffs{}},
        {"zero divisor", {1, 1}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = divide_exact(zpoly(c.a), zpoly(c.b));
        ASSERT_EQ(q.has_value(), c.q.has_value());
        if (q) {
            EXPECT_EQ(*q, zpoly(*c.q));
        }
    }
}

// Z[y][x]: products, exact quotients and substitution y = t agree with the
// same operations done after the substitution.
TEST(PolynomialRing, RecursiveFormAgreesWithSubstitution) {
    using ZY = polynomial_ring::PolynomialRing<IntegerDomain>;
    using ZYPoly = DenseUnivariatePolynomial<ZY>;
    const ZY zy{IntegerDomain{}};
    std::mt19937_64 rng(11);
    auto random = [&](int dx, int dy) {
        std::vector<ZPoly> c;
        for (int i = 0; i <= dx; ++i) {
            Coeffs cy;
            for (int j = 0; j <= dy; ++j) cy.push_back(static_cast<std::int64_t>(rng() % 11) - 5);
            c.push_back(zpoly(cy));
        }
        return ZYPoly::from_coeffs(std::move(c), zy);
    };
    auto at = [](const ZYPoly& p, std::int64_t t) {
        return transform::map_coefficients(p, IntegerDomain{}, [&](const ZPoly& c) { return evaluate(c, Integer(t)); });
    };
    for (int trial = 0; trial < 5; ++trial) {
        ZYPoly a = random(3, 2), b = random(2, 3);
        ZYPoly ab = a * b;
        for (std::int64_t t : {-3, 0, 2, 7}) EXPECT_EQ(at(ab, t), at(a, t) * at(b, t));
        if (!b.is_zero()) {
            auto q = divide_exact(ab, b);
            ASSERT_TRUE(q.has_value());
            EXPECT_EQ(*q, a);
        }
        EXPECT_EQ(at(a.derivative(), 5), at(a, 5).derivative());
    }
    // y x + 1 does not divide x^2 in Z[y][x]; 2 is no unit of Z[y]
    ZYPoly x2 = ZYPoly::from_coeffs({zy.zero(), zy.zero(), zy.one()}, zy);
    ZYPoly yx1 = ZYPoly::from_coeffs({zy.one(), zpoly({0, 1})}, zy);
    EXPECT_FALSE(divide_exact(x2, yx1).has_value());
    EXPECT_FALSE(zy.inv(zpoly({2})).has_value());
    EXPECT_EQ(zy.inv(zpoly({-1})), zpoly({-1}));
    EXPECT_EQ(zy.name(), "ZZ[y]");
}

}  // namespace
}  // namespace zelk_poly::test
