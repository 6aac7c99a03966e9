// Radicals of ideals with finitely many points: small hand cases and
// properties on random point ideals.
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../groebner/groebner_test_util.hpp"
#include "ideal_points_util.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/radical.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::groebner_basis;
using zelk_poly::ideal::ideal_radical;
using zelk_poly::ideal::eval_mod;
using zelk_poly::ideal::minimal_polynomial_mod;
using zelk_poly::ideal::zero_dim_with;

using QP = Poly<RationalDomain>;

std::vector<QP> qps(const std::vector<std::string>& texts, std::uint64_t n_vars) {
    return parse_all<RationalDomain>(texts, n_vars);
}

TEST(IdealRadical, SmallCases) {
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::string> in;
        std::vector<std::string> out;  // generators of the radical
    };
    const std::vector<Case> cases = {
        {"squares", 2, {"x^2", "y^2"}, {"y", "x"}},
        {"already radical", 2, {"x^2 - 2", "y^2 - 3"}, {"x^2 - 2", "y^2 - 3"}},
        {"linear and square", 2, {"x - y", "y^2"}, {"y", "x"}},
        // No basis element is univariate in x: needs the minimal polynomial of x.
        {"square of a line", 2, {"x^2 - 2*x*y + y^2", "y^2 - 1"}, {"y^2 - 1", "x - y"}},
        {"cube in one variable", 1, {"x^3 - x^2"}, {"x^2 - x"}},
        {"nilpotent through a tail", 3, {"x^2 - z", "y^2", "z^2"}, {"x", "y", "z"}},
        {"unit", 2, {"x", "x - 1"}, {"1"}},
        {"zeros", 2, {"0", "0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expect = groebner_basis(qps(c.out, c.n_vars)).polys;
        EXPECT_EQ(ideal_radical(qps(c.in, c.n_vars)), c.out.empty() ? std::vector<QP>{} : expect);
    }
    EXPECT_TRUE(ideal_radical(std::vector<QP>{}).empty());
}

// The monic square-free part, from rational coefficients with unlike
// denominators, a rational scale and factors up to the fifth power.
TEST(IdealRadical, SquareFreePart) {
    using zelk_domain::rational::Rational;
    using zelk_poly::dense::QPoly;
    const RationalDomain q;
    auto poly = [&q](std::vector<Rational> c) { return QPoly::from_coeffs(std::move(c), q); };
    struct Case {
        std::vector<std::pair<QPoly, int>> factors;  // (factor, power)
        Rational scale;
    };
    const QPoly a = poly({Rational(-1, 3), Rational(1)});                // x - 1/3
    const QPoly b = poly({Rational(2), Rational(0), Rational(1)});       // x^2 + 2
    const QPoly c = poly({Rational(5, 7), Rational(-3, 2), Rational(1)});  // x^2 - 3/2 x + 5/7
    const Case cases[] = {
        {{{a, 1}}, Rational(-7, 5)},
        {{{a, 3}}, Rational(1)},
        {{{a, 2}, {b, 1}}, Rational(3, 4)},
        {{{a, 1}, {b, 5}, {c, 2}}, Rational(-11)},
        {{{b, 2}, {c, 3}}, Rational(1, 9)},
    };
    for (const Case& k : cases) {
        QPoly u = poly({k.scale});
        QPoly want = QPoly::one(q);
        for (const auto& [f, m] : k.factors) {
            want = want.mul(f);
            for (int i = 0; i < m; ++i) u = u.mul(f);
        }
        EXPECT_EQ(zelk_poly::ideal::square_free_part(u), want);
    }
    EXPECT_EQ(zelk_poly::ideal::square_free_part(poly({Rational(-4, 3)})), QPoly::one(q));
}

TEST(IdealRadical, MinimalPolynomialFromNormalForms) {
    // Modulo <x^2 - 2, y^2 - 3>, x + y has minimal polynomial t^4 - 10 t^2 + 1.
    const auto g = groebner_basis(qps({"x^2 - 2", "y^2 - 3"}, 2)).polys;
    const auto mu = minimal_polynomial_mod(g, parse<RationalDomain>("x + y", 2));
    const std::vector<Rational> expect = {Rational(1), Rational(0), Rational(-10), Rational(0), Rational(1)};
    EXPECT_EQ(mu.coeffs, expect);
}

// For a variable x_v the basis element in x_v alone is read off and p(x_v)
// reduced once; 2 x_v takes the normal-form road: mu_{2x}(t) = 2^d mu_x(t/2)
// and p(x_v) = q(2 x_v) for q(t) = p(t/2).
TEST(IdealRadical, VariableRoadsMatchNormalForms) {
    using zelk_domain::rational::Rational;
    const std::vector<std::pair<std::vector<std::string>, std::uint64_t>> ideals = {
        {{"x^2 - 2*x*y + y^2", "y^2 - 1"}, 2},  // no element in x alone
        {{"x^2 - y", "y^2 - z", "z^3 - z^2"}, 3},
        {{"3*x^2 - 2", "5*y^2 - x*y + 7"}, 2},
    };
    const QPoly p = QPoly::from_coeffs({Rational(3), Rational(-1), Rational(0), Rational(2, 7), Rational(1),
                                        Rational(5)},
                                       RationalDomain{});
    for (const auto& [gens, n] : ideals) {
        const auto basis = groebner_basis(qps(gens, n)).polys;
        for (std::size_t v = 0; v < n; ++v) {
            SCOPED_TRACE(gens.front() + " var " + std::to_string(v));
            ExponentVector e(n, 0);
            e[v] = 1;
            const QP x = QP::from_terms(n, {{e, Rational(1)}});
            const QP two_x = QP::from_terms(n, {{e, Rational(2)}});
            const QPoly mu = minimal_polynomial_mod(basis, x);
            const QPoly mu2 = minimal_polynomial_mod(basis, two_x);
            ASSERT_EQ(mu.degree(), mu2.degree());
            Rational scale(1);
            for (std::size_t k = mu.coeffs.size(); k-- > 0;) {
                EXPECT_EQ(mu2.coeffs[k], mu.coeffs[k] * scale);
                scale *= Rational(2);
            }
            std::vector<Rational> q;
            Rational half(1);
            for (const Rational& c : p.coeffs) {
                q.push_back(c * half);
                half *= Rational(1, 2);
            }
            EXPECT_EQ(eval_mod(p, x, basis), eval_mod(QPoly::from_coeffs(q, RationalDomain{}), two_x, basis));
            EXPECT_TRUE(eval_mod(mu, x, basis).is_zero());
        }
    }
}

// The certificate holds for radical ideals no variable separates and never
// for ideals with a multiple point; a prime dividing a denominator or a
// dimension past the cap declines.
TEST(IdealRadical, RadicalModuloPrime) {
    using zelk_poly::ideal::radical_modulo_prime;
    using zelk_poly::ideal::quotient_dimension;
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::string> gens;
        bool radical;
    };
    const std::vector<Case> cases = {
        {"four points, no variable separates", 2, {"x^2 - 2", "y^2 - 3"}, true},
        {"points with rational coordinates", 3, {"4*x^2 - 1", "y^2 - y", "z - x*y"}, true},
        {"a double point", 2, {"x^2 - 2*x*y + y^2", "y^2 - 1"}, false},
        {"fat origin", 2, {"x^2", "x*y", "y^2"}, false},
        // l's minimal polynomial has full degree here: the square-free test decides.
        {"double root, one variable", 1, {"x^3 - x^2"}, false},
        {"double point, curvilinear", 2, {"y^2", "x - y - 1"}, false},
        {"one double point among simple ones", 2, {"x^3 - x^2", "y - x"}, false},
        {"p divides a denominator", 1, {"2305843009213693951*x^2 - 1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto basis = groebner_basis(qps(c.gens, c.n_vars)).polys;
        EXPECT_EQ(radical_modulo_prime(basis, quotient_dimension(basis)), c.radical);
    }
    const auto wide = groebner_basis(qps({"x^1025 - 1"}, 1)).polys;
    EXPECT_FALSE(radical_modulo_prime(wide, 1025));
    // A misstated dimension is caught by the staircase, not trusted.
    const auto four = groebner_basis(qps({"x^2 - 2", "y^2 - 3"}, 2)).polys;
    EXPECT_FALSE(radical_modulo_prime(four, 3));
    EXPECT_FALSE(radical_modulo_prime(four, 5));
}

TEST(IdealRadical, PropertiesOnRandomPointIdeals) {
    std::mt19937_64 rng(20261212);
    for (int round = 0; round < 6; ++round) {
        const std::uint64_t n = 2 + round % 2;
        const auto j = point_ideal(random_points(rng, 3 + round % 3, n));
        SCOPED_TRACE(round);
        const auto jb = groebner_basis(j).polys;
        // The radical of J^2 is J, and taking it again changes nothing.
        const auto r = ideal_radical(ideal_square(j));
        EXPECT_EQ(r, jb);
        EXPECT_EQ(ideal_radical(r), r);
    }
}

TEST(IdealRadical, QuotientAlgebraAddsAGenerator) {
    // The basis of I + <g> by linear algebra in Q[x]/I equals the engine's
    // (same order, same normalisation), including the unit ideal, g already
    // in I, and a g whose multiples reach monomials past I's staircase.
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::string> ideal;
        const char* g;
    };
    const std::vector<Case> cases = {
        {"a point of two", 2, {"x^2 - 1", "y - x"}, "x - 1"},
        {"unit", 2, {"x^2 - 1", "y - x"}, "x^2 + 1"},
        {"already inside", 2, {"x^2 - 1", "y - x"}, "x*y - 1"},
        {"fat point cut", 2, {"x^3", "y^2", "x*y"}, "x^2 + y"},
        {"not in shape position", 2, {"x^2 - 2*x*y + y^2", "y^2 - 1"}, "x + y"},
        {"cubed line", 3, {"x^3 - 3*x^2*y + 3*x*y^2 - y^3", "y^4 - 1", "z - x*y"}, "y^2 + 1"},
        {"three variables, a primary part", 3, {"x^2 - y", "y^2 - z", "z^3 - z^2"}, "z^2"},
        {"rational coefficients", 2, {"3*x^2 - 2", "5*y^2 - x*y + 7"}, "6*y - x + 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto basis = groebner_basis(qps(c.ideal, c.n_vars)).polys;
        const QP g = parse<RationalDomain>(c.g, c.n_vars);
        std::vector<QP> with = basis;
        with.push_back(g);
        EXPECT_EQ(zero_dim_with(basis, g), groebner_basis(with).polys);
    }
    // A random point ideal squared, cut by the product of some points' lines.
    std::mt19937_64 rng(7);
    const auto j = point_ideal(random_points(rng, 5, 3));
    const auto sq = groebner_basis(ideal_square(j)).polys;
    const QP g = parse<RationalDomain>("x*y - z + 2", 3);
    std::vector<QP> with = sq;
    with.push_back(g);
    EXPECT_EQ(zero_dim_with(sq, g), groebner_basis(with).polys);
}

}  // namespace
}  // namespace zelk_poly::sparse::test
