// Resultants against Sylvester determinants over Q, and the same sequence
// over Z, GF(p), Z[y] and Q(sqrt 2) (the last two against values computed
// once with SymPy).
#include <gtest/gtest.h>

#include <random>

#include "dense_test_util.hpp"
#include "poly/core/polynomial_ring.hpp"
#include "poly/core/prs.hpp"
#include "poly/core/resultant.hpp"

namespace zelk_poly::test {
namespace {

TEST(Resultant, MatchesTheSylvesterDeterminant) {
    struct Case { const char* name; Coeffs a, b; std::int64_t res; };
    const Case cases[] = {
        {"first zero", {}, {1, 1}, 0},
        {"second zero", {1, 1}, {}, 0},
        {"two constants", {3}, {5}, 1},
        {"constant second", {1, 0, 1}, {3}, 9},
        {"constant first", {2}, {1, 2, 3, 4}, 8},
        {"x^2+1, x-1", {1, 0, 1}, {-1, 1}, 2},
        {"x-1, x^2+1", {-1, 1}, {1, 0, 1}, 2},
        {"x, x+1", {0, 1}, {1, 1}, 1},
        {"x+1, x (both degrees odd)", {1, 1}, {0, 1}, -1},
        {"common factor", {-1, 0, 1}, {1, 2, 1}, 0},
        {"degree drops 3, 3, 3", {1, 0, 0, 2, 0, 0, 0, 0, 0, 1}, {5, 0, 0, 1, 0, 0, 1}, 314432},
        {"random 5, 3", {-1, 2, 7, -9, 5, -2}, {-8, -4, -6, 2}, 7232704},
        {"random 4, 4", {6, -2, 3, 8, -6}, {9, -2, -9, -3, 4}, -4058694},
        {"random 3, 6", {-1, -4, 3, -4}, {-7, -5, 5, -5, -5, -9, -9}, -23811113},
        {"random 7, 2", {-3, -3, -4, -4, 0, 1, -3, 8}, {-3, -4, -3}, -417948},
    };
    const FiniteField f = gf(101);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qpoly(c.a).resultant(qpoly(c.b)), Rational(c.res));
        // the fraction-free route over Z and the field route over GF(101)
        EXPECT_EQ(resultant::resultant(zpoly(c.a), zpoly(c.b)), Integer(c.res));
        EXPECT_EQ(resultant::resultant(fpoly(f, c.a), fpoly(f, c.b)), f.element(Integer(c.res)));
    }
    QPoly a = qpoly(std::vector<Rational>{Rational(5, 7), Rational(-2, 3), 0, Rational(1, 2)});
    QPoly b = qpoly(std::vector<Rational>{Rational(-1, 5), 1, Rational(3, 4)});
    EXPECT_EQ(a.resultant(b), Rational(-107, 1176000));
}

// res(A(x^3), B(x^3)) = res(A, B)^3. The sequence of the left side drops the
// degree by three in every one of its 64 passes; a product formula over the
// drops would need exponents of 3 * 2^63 and more, so the value must come
// from the sequence itself.
TEST(Resultant, LongSequencesWithLargeDegreeDrops) {
    std::mt19937_64 rng(3);
    auto random_poly = [&](int degree) {
        std::vector<Rational> c(degree + 1);
        for (auto& x : c) x = Rational(static_cast<std::int64_t>(rng() % 7) - 3);
        c.back() = Rational(1);
        return qpoly(c);
    };
    auto cubed_variable = [](const QPoly& p) {
        std::vector<Rational> c(3 * p.coeffs.size() - 2);
        for (std::size_t i = 0; i < p.coeffs.size(); ++i) c[3 * i] = p.coeffs[i];
        return qpoly(c);
    };
    QPoly a = random_poly(64), b = random_poly(63);
    Rational r = a.resultant(b);
    ASSERT_FALSE(r.is_zero());
    EXPECT_EQ(cubed_variable(a).resultant(cubed_variable(b)), r * r * r);
    // swapping the operands follows (-1)^(deg a * deg b), here +1
    EXPECT_EQ(b.resultant(a), r);
    EXPECT_EQ(cubed_variable(b).resultant(cubed_variable(a)), r * r * r);
}

using ZY = polynomial_ring::PolynomialRing<IntegerDomain>;
using ZYPoly = DenseUnivariatePolynomial<ZY>;
// Coefficients in x, each a coefficient list in y (both ascending).
ZYPoly zypoly(const std::vector<Coeffs>& c) {
    std::vector<ZPoly> v;
    for (const Coeffs& cy : c) v.push_back(zpoly(cy));
    return ZYPoly::from_coeffs(std::move(v), ZY(IntegerDomain{}));
}

TEST(Resultant, OverZyMatchesSympy) {
    struct Case { const char* name; std::vector<Coeffs> a, b; Coeffs res; };
    const Case cases[] = {
        {"x^2 + y, x^3 - yx + 1", {{0, 1}, {}, {1}}, {{1}, {0, -1}, {}, {1}}, {1, 0, 0, 4}},
        {"leading coefficient y", {{1}, {}, {0, 1}, {}, {}, {1}}, {{0, 0, 1}, {1}, {}, {0, 1}}, {-1, 0, 0, 0, 0, -8}},
        {"both leading coefficients in y", {{3}, {0, 0, -1}, {}, {}, {1, 1}}, {{-1}, {0, 1}, {-1, 2}},
         {16, -88, 205, -252, 187, -46, 35, -8}},
        {"common factor x + y", {{0, 0, -1}, {0, -1}, {0, 1}, {1}}, {{0, -2}, {-2, 1}, {1}}, {}},
        {"degree drops of three", {{1}, {}, {}, {0, 2}, {}, {}, {}, {}, {}, {1}}, {{0, 5}, {}, {}, {1}, {}, {}, {1}},
         {0, 0, 0, 2197, 5070, 26715, 36100, 92475, 60750, 91125}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultant::resultant(zypoly(c.a), zypoly(c.b)), zpoly(c.res));
    }
}

TEST(Resultant, OverQSqrt2MatchesSympy) {
    using K = AlgebraicExtension<RationalDomain>;
    using KPoly = DenseUnivariatePolynomial<K>;
    const K k({Rational(-2), Rational(0), Rational(1)});
    using Pair = std::pair<Rational, Rational>;  // p + q sqrt 2
    auto kpoly = [&](const std::vector<Pair>& c) {
        std::vector<K::Element> v;
        for (const auto& [p, q] : c) v.push_back(k.element({p, q}));
        return KPoly::from_coeffs(std::move(v), k);
    };
    struct Case { const char* name; std::vector<Pair> a, b; Pair res; };
    const Case cases[] = {
        {"monic", {{1, 0}, {0, -1}, {1, 0}}, {{-3, 0}, {1, 1}, {0, 0}, {1, 0}}, {7, 2}},
        {"leading coefficient 2 + sqrt 2", {{0, 1}, {-1, 0}, {0, 0}, {2, 1}}, {{0, 3}, {0, 0}, {1, 0}}, {506, 363}},
        {"common factor x - sqrt 2", {{0, -1}, {1, -1}, {1, 0}}, {{0, -2}, {2, 0}, {0, -1}, {1, 0}}, {0, 0}},
        {"fractions", {{Rational(1, 2), 0}, {0, 1}, {0, 0}, {0, 0}, {1, 0}}, {{0, 0}, {1, 0}, {1, -1}},
         {Rational(39, 4), Rational(-13, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultant::resultant(kpoly(c.a), kpoly(c.b)), k.element({c.res.first, c.res.second}));
    }
}

// Trager's norm of f in Q(alpha)[x]: res_y(m(y), f(x, y)) with coefficients
// in Q[x]. For alpha = sqrt 2: N(x - alpha) = x^2 - 2 and
// N(x^2 + alpha x + 1) = (x^2 + 1)^2 - 2x^2 = x^4 + 1.
TEST(Resultant, TragerNormsOverQx) {
    using QX = polynomial_ring::PolynomialRing<RationalDomain>;
    using QXPoly = DenseUnivariatePolynomial<QX>;
    const QX qx{RationalDomain{}};
    auto in_y = [&](const std::vector<Coeffs>& c) {  // coefficients of y^j, each a polynomial in x
        std::vector<QPoly> v;
        for (const Coeffs& cx : c) v.push_back(qpoly(cx));
        return QXPoly::from_coeffs(std::move(v), qx);
    };
    const QXPoly m = in_y({{-2}, {}, {1}});  // y^2 - 2
    EXPECT_EQ(resultant::resultant(m, in_y({{0, 1}, {-1}})), qpoly(Coeffs{-2, 0, 1}));
    EXPECT_EQ(resultant::resultant(m, in_y({{1, 0, 1}, {0, 1}})), qpoly(Coeffs{1, 0, 0, 0, 1}));
}

// The pseudo-quotient satisfies lc(b)^e a = q b + r, and the sequence's
// cofactor s of b gives s b = r modulo a with r a nonzero constant, over Z
// (fraction-free) and GF(101); nothing when a and b share a factor.
TEST(Resultant, CofactorOfTheLastElement) {
    struct Case { const char* name; Coeffs a, b; bool coprime; };
    const Case cases[] = {
        {"x^2+1, x-1", {1, 0, 1}, {-1, 1}, true},
        {"constant b", {1, 2, 3, 4}, {6}, true},
        {"degree drops 3, 3, 3", {1, 0, 0, 2, 0, 0, 0, 0, 0, 1}, {5, 0, 0, 1, 0, 0, 1}, true},
        {"random 7, 2", {-3, -3, -4, -4, 0, 1, -3, 8}, {-3, -4, -3}, true},
        {"h and 3h' for a non-monic h", {-4, 5, 0, -7, 3}, {5, 0, -21, 12}, true},
        {"common factor", {-1, 0, 0, 1}, {-1, 1}, false},
    };
    const FiniteField f = gf(101);
    auto check = [](const auto& a, const auto& b, bool coprime) {
        const auto& d = a.domain;
        const auto e = static_cast<std::uint64_t>(a.degree() - b.degree()) + 1;
        const auto [q, r] = prs::pseudo_divide(a, b);
        EXPECT_EQ(a.mul_scalar(d.pow(b.lcoeff(), e)), q.mul(b).add(r));
        EXPECT_LT(r.degree(), b.degree());
        const auto inverse = prs::inverse_times_resultant(a, b);
        ASSERT_EQ(inverse.has_value(), coprime);
        if (!coprime) return;
        EXPECT_FALSE(d.is_zero(inverse->second));
        auto lhs = inverse->first.mul(b);
        lhs.coeffs.front() = d.sub(lhs.coeffs.front(), inverse->second);
        lhs.trim_trailing_zeros();
        // lhs is a multiple of a: its pseudo-remainder by a is zero.
        if (!lhs.is_zero()) {
            EXPECT_TRUE(prs::pseudo_remainder(lhs, a).is_zero());
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(zpoly(c.a), zpoly(c.b), c.coprime);
        check(fpoly(f, c.a), fpoly(f, c.b), c.coprime);
    }
}

}  // namespace
}  // namespace zelk_poly::test
