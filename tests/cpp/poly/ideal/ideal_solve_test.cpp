// Real solutions of polynomial systems: classification, point sets of hand
// cases that defeat a naive level-by-level recursion, root refinement,
// continued fractions, and properties on random point ideals and katsura-4.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "../groebner/groebner_test_util.hpp"
#include "ideal_points_util.hpp"
#include "poly/ideal/solve.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::ideal::PolynomialSystemSolution;
using zelk_poly::ideal::rational_from_double;
using zelk_poly::ideal::refine_root;
using zelk_poly::ideal::solve_polynomial_system;
using Kind = PolynomialSystemSolution::Kind;
using QP = Poly<RationalDomain>;
using Points = std::vector<std::vector<double>>;

std::vector<QP> qps(const std::vector<std::string>& texts, std::uint64_t n_vars) {
    return parse_all<RationalDomain>(texts, n_vars);
}

// Each reported point must have multiplicity 1, even in the doubled and fat cases below. The
// coordinate lists are then sorted lexicographically so they line up with the expected points,
// which expect_points sorts the same way.
Points sorted_points(const PolynomialSystemSolution& s) {
    Points out;
    for (const auto& p : s.solutions) {
        EXPECT_EQ(p.multiplicity, 1u);
        out.push_back(p.values);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// got must already be sorted, as sorted_points leaves it. A size mismatch stops the comparison
// before any index goes out of range, and each coordinate is then checked within tol.
void expect_points(Points got, Points want, double tol = 1e-9) {
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), want[i].size());
        for (std::size_t j = 0; j < got[i].size(); ++j) EXPECT_NEAR(got[i][j], want[i][j], tol) << i << "," << j;
    }
}

// A floating residual, with no exact arithmetic: each term is its coefficient as a double times
// the powers of x. x needs an entry for every variable of p.
double eval(const QP& p, const std::vector<double>& x) {
    double v = 0.0;
    for (const auto& [e, c] : p.terms()) {
        double t = c.to_double();
        for (std::size_t j = 0; j < e.size(); ++j) t *= std::pow(x[j], static_cast<double>(e[j]));
        v += t;
    }
    return v;
}

// The empty list is the zero ideal, whose points form the whole space, so it counts as
// positive-dimensional, not empty. "1", two contradictory lines and a system with no common zero
// are all Empty.
TEST(SolveSystem, Classification) {
    EXPECT_EQ(solve_polynomial_system(std::vector<QP>{}).kind, Kind::PositiveDimensional);
    for (const auto& eqs : {qps({"1"}, 1), qps({"x - 1", "x - 2"}, 1), qps({"x*y - 1", "x", "y^2"}, 2)}) {
        const auto s = solve_polynomial_system(eqs);
        EXPECT_EQ(s.kind, Kind::Empty);
        EXPECT_STREQ(s.kind_name(), "empty");
    }
    const auto pos = solve_polynomial_system(qps({"x*y"}, 2));
    EXPECT_EQ(pos.kind, Kind::PositiveDimensional);
    EXPECT_STREQ(pos.kind_name(), "positive_dimensional");
    EXPECT_EQ(pos.basis, qps({"x*y"}, 2));
    EXPECT_TRUE(pos.solutions.empty());
    // x^2 + y^2 + 1 has no real point, yet its complex points form a curve, so the kind follows
    // the ideal, not the real solutions.
    EXPECT_EQ(solve_polynomial_system(qps({"x^2 + y^2 + 1"}, 2)).kind, Kind::PositiveDimensional);
    // x is parsed in one variable and y in two; a system whose polynomials disagree on the
    // variable count is refused with a UserError.
    EXPECT_THROW(solve_polynomial_system(std::vector<QP>{parse<RationalDomain>("x", 1), parse<RationalDomain>("y", 2)}),
                 zelk_core::UserError);
}

// The dimension counts complex points with multiplicity, while points lists only the distinct real
// ones. So x^2 + 1 has dimension 2 and no points, and x^10 has dimension 10 and the single point
// 0.
TEST(SolveSystem, PointsAndDimension) {
    const double r2 = std::sqrt(2.0);
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::string> eqs;
        Points points;
        std::uint64_t dimension;
    };
    const std::vector<Case> cases = {
        {"one point, x first", 2, {"x - 1", "y - 2"}, {{1, 2}}, 1},
        {"two roots", 1, {"x^2 - 2"}, {{r2}, {-r2}}, 2},
        {"no real root", 1, {"x^2 + 1"}, {}, 2},
        {"grid", 2, {"x^2 - 1", "y^3 - y"}, {{1, 0}, {1, 1}, {1, -1}, {-1, 0}, {-1, 1}, {-1, -1}}, 6},
        {"no univariate x", 2, {"x - y", "y^2 - 2"}, {{r2, r2}, {-r2, -r2}}, 2},
        {"root of magnitude past 64", 1, {"x^2 - 5001"}, {{std::sqrt(5001.0)}, {-std::sqrt(5001.0)}}, 2},
        {"even multiplicity", 1, {"x^2"}, {{0}}, 2},
        {"tenth power", 1, {"x^10"}, {{0}}, 10},
        {"fat point", 2, {"x^2", "x*y", "y^2"}, {{0, 0}}, 3},
        {"double points", 2, {"x^2 - 2*x*y + y^2", "y^2 - 2"}, {{r2, r2}, {-r2, -r2}}, 4},
        {"double points, rational", 2, {"x^2 - 2*x*y + y^2", "y^2 - 1"}, {{1, 1}, {-1, -1}}, 4},
        // The first element in x has a leading coefficient vanishing at y = 1.
        {"fibre needs the quadric", 2, {"2*x^2 - y - 1", "x*y - x", "y^2 - 1"}, {{0, -1}, {1, 1}, {-1, 1}}, 3},
        // x^3 - x must not be used over y = -1, where x*y - x already says x = 0.
        {"fibre needs the line", 2, {"y^2 - 1", "x*y - x", "x^3 - x"}, {{0, 1}, {1, 1}, {-1, 1}, {0, -1}}, 4},
        {"three levels", 3, {"x - y*z", "y^2 - 4", "z^2 - 9"},
         {{6, 2, 3}, {-6, 2, -3}, {-6, -2, 3}, {6, -2, -3}}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = solve_polynomial_system(qps(c.eqs, c.n_vars));
        ASSERT_EQ(s.kind, Kind::ZeroDimensional);
        EXPECT_STREQ(s.kind_name(), "zero_dimensional");
        EXPECT_EQ(s.vector_space_dimension, Integer(c.dimension));
        // 1e-12 * 64 = 6.4e-11 leaves room for coordinates as large as sqrt(5001), about 70.7.
        expect_points(sorted_points(s), c.points, 1e-12 * 64);
    }
}

// The true dimension, also past the product of univariate degrees.
TEST(SolveSystem, DimensionIsTheStandardMonomialCount) {
    // All 66 monomials of total degree 10 in x, y, z. The standard monomials are those of degree
    // at most 9, C(12, 3) = 220 of them. The product of the univariate degrees, from x^10, y^10
    // and z^10, would be 1000.
    std::vector<std::string> cube;
    for (int i = 0; i <= 10; ++i) {
        for (int j = 0; i + j <= 10; ++j) {
            cube.push_back("x^" + std::to_string(i) + "*y^" + std::to_string(j) + "*z^" + std::to_string(10 - i - j));
        }
    }
    const auto s = solve_polynomial_system(qps(cube, 3));
    EXPECT_EQ(s.vector_space_dimension, Integer(220));
    expect_points(sorted_points(s), {{0, 0, 0}});

    // 5^28 does not fit 64 bits.
    std::vector<QP> powers;
    // x_i^5 in each of 28 variables gives 5^28 standard monomials, all at the origin.
    for (std::size_t i = 0; i < 28; ++i) {
        ExponentVector e(28, 0);
        e[i] = 5;
        powers.push_back(QP::from_terms(28, {{e, Rational(1)}}));
    }
    const auto big = solve_polynomial_system(powers);
    EXPECT_EQ(big.vector_space_dimension, Integer(5).pow_u32(28));
    expect_points(sorted_points(big), {std::vector<double>(28, 0.0)});
}

// One level under a given partial point: values list x_0 .. x_var only.
TEST(SolveSystem, RecursionFromAPartialPoint) {
    using zelk_poly::ideal::solve_recursive;
    // With var 0, the values in fixed belong to the later variables in order, y = 2 and z = -3, so
    // x = y*z = -6. With var 1, fixed holds z = 3 alone, and y = +-2 gives x = +-6.
    const auto g = zelk_poly::groebner::groebner_basis(qps({"x - y*z", "y^2 - 4", "z^2 - 9"}, 3)).polys;
    const double fixed[] = {2.0, -3.0};
    const auto sols = solve_recursive(g, 0, fixed);
    ASSERT_EQ(sols.size(), 1u);
    EXPECT_EQ(sols[0].values, std::vector<double>{-6.0});
    const double z[] = {3.0};
    // The points are wrapped in a solution so that sorted_points can order them and check their
    // multiplicities.
    expect_points(sorted_points({PolynomialSystemSolution::Kind::ZeroDimensional, solve_recursive(g, 1, z), {}, {}}),
                  {{6, 2}, {-6, -2}});
    // An empty basis at var 0 with nothing fixed yields no points.
    EXPECT_TRUE(solve_recursive(std::vector<QP>{}, 0).empty());
}

// y = +-10^400 is past the double range; x = y / 10^399 is not, and comes
// from the exact value of y.
TEST(SolveSystem, CoordinatesPastTheDoubleRange) {
    // 10^400 is past the largest double (about 1.8e308), so y comes back as +-inf. x = y / 10^399
    // = +-10 is finite, and its sign must follow y's.
    const Rational big(Integer(10).pow_u32(400));
    const QP x = parse<RationalDomain>("x", 2);
    const QP y = parse<RationalDomain>("y", 2);
    const std::vector<QP> eqs = {y * y - y.one().mul_scalar(big * big),
                                 x - y.mul_scalar(Rational(Integer(1), Integer(10).pow_u32(399)))};
    const auto s = solve_polynomial_system(eqs);
    ASSERT_EQ(s.solutions.size(), 2u);
    for (const auto& p : s.solutions) {
        EXPECT_TRUE(std::isinf(p.values[1]));
        EXPECT_NEAR(p.values[0], std::copysign(10.0, p.values[1]), 1e-12);
    }
}

// With y = +-sqrt(2), x = 10^400 * y cannot be represented as a double, and the solver must throw
// OverflowError rather than return inf.
TEST(SolveSystem, SubstitutedCoefficientOverflows) {
    QP y2 = parse<RationalDomain>("y^2 - 2", 2);
    QP big = parse<RationalDomain>("y", 2).mul_scalar(Rational(Integer(10).pow_u32(400)));
    EXPECT_THROW(solve_polynomial_system(std::vector<QP>{y2, parse<RationalDomain>("x", 2) - big}),
                 zelk_core::OverflowError);
    EXPECT_THROW(rational_from_double(INFINITY), zelk_core::OverflowError);
    EXPECT_THROW(rational_from_double(NAN), zelk_core::OverflowError);
}

// Each double maps to a nearby rational with a small denominator. 0.1, which is not exact in
// binary, still comes back as 1/10.
TEST(SolveSystem, ContinuedFractions) {
    struct Case {
        double c;
        Rational want;
    };
    const Case cases[] = {
        {0.0, Rational(0)},
        {0.5, Rational(1, 2)},
        {1.0 / 3.0, Rational(1, 3)},
        {-2.75, Rational(-11, 4)},
        {0.1, Rational(1, 10)},
        // The first convergent of sqrt(2) with a denominator past 10^6.
        {std::sqrt(2.0), Rational(1607521, 1136689)},
        {-std::sqrt(2.0), Rational(-1607521, 1136689)},
        // Past 2^63 the integer part stays exact.
        {1e300, Rational(Integer::from_double(1e300))},
        {std::ldexp(1.0, 70) + std::ldexp(1.0, 20), Rational(Integer(2).pow_u32(70) + Integer(2).pow_u32(20))},
    };
    for (const Case& c : cases) EXPECT_EQ(rational_from_double(c.c), c.want) << c.c;
}

TEST(SolveSystem, Refinement) {
    const RationalDomain d;
    // Coefficients run from the constant term upward, so u({-2, 0, 1}) is x^2 - 2.
    const auto u = [&](std::vector<std::int64_t> c) {
        std::vector<Rational> q;
        for (auto v : c) q.emplace_back(v);
        return QPoly::from_coeffs(std::move(q), d);
    };
    // Sign changes nowhere on an even root: refined on the square-free part.
    EXPECT_NEAR(refine_root(u({0, 0, 1}), -1.0, 2.0), 0.0, 1e-14);
    EXPECT_NEAR(refine_root(u({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), -0.5, 0.75), 0.0, 1e-14);
    // Adjacent doubles near 70.7 are 1.4e-14 apart: the loop must still end.
    EXPECT_NEAR(refine_root(u({-5001, 0, 1}), 70.0, 71.0), std::sqrt(5001.0), 1e-13);
    EXPECT_NEAR(refine_root(u({-5001, 0, 1}), -71.0, -70.0), -std::sqrt(5001.0), 1e-13);
    EXPECT_NEAR(refine_root(u({-2, 0, 1}), 1.0, 2.0), std::sqrt(2.0), 1e-14);
    // An interval narrower than 1e-14 whose left end is no root: its midpoint.
    const QPoly third = QPoly::from_coeffs({Rational(-1, 3), Rational(1)}, d);
    // Width 8e-15 is below 1e-14, and lo is no root of x - 1/3, so the midpoint is expected bit
    // for bit.
    const double lo = 1.0 / 3.0 - 4e-15;
    const double hi = 1.0 / 3.0 + 4e-15;
    EXPECT_EQ(refine_root(third, lo, hi), (lo + hi) * 0.5);
    // A root at the right end is returned exactly.
    EXPECT_EQ(refine_root(u({-1, 0, 1}), 0.5, 1.0), 1.0);
}

// Points with distinct x0 but shared later coordinates: the lex basis is
// not in shape position and later levels need their fibres.
TEST(SolveSystem, RandomPointSetsComeBackExactly) {
    // The first coordinates are drawn from -9..9 and kept distinct through firsts, so every point
    // is distinct. At most 7 points are drawn from 19 values, so the loop ends. The later
    // coordinates in -2..2 often repeat.
    std::mt19937_64 rng(20261213);
    for (int round = 0; round < 12; ++round) {
        const std::uint64_t n = 2 + round % 2;
        const std::size_t count = 3 + static_cast<std::size_t>(round % 5);
        std::uniform_int_distribution<std::int64_t> first(-9, 9);
        std::uniform_int_distribution<std::int64_t> rest(-2, 2);
        std::set<std::int64_t> firsts;
        std::vector<Point> pts;
        while (pts.size() < count) {
            Point p(n);
            p[0] = first(rng);
            for (std::size_t j = 1; j < n; ++j) p[j] = rest(rng);
            if (firsts.insert(p[0]).second) pts.push_back(p);
        }
        SCOPED_TRACE(round);
        const auto s = solve_polynomial_system(point_ideal(pts));
        ASSERT_EQ(s.kind, Kind::ZeroDimensional);
        // The ideal of distinct points is radical, so its quotient dimension equals the number of
        // points.
        EXPECT_EQ(s.vector_space_dimension, Integer(static_cast<std::uint64_t>(count)));
        Points want;
        for (const auto& p : pts) want.emplace_back(p.begin(), p.end());
        expect_points(sorted_points(s), want, 1e-8);
        // The square of the ideal has the same points, each now fat.
        if (round % 4 == 0) {
            const auto fat = solve_polynomial_system(ideal_square(point_ideal(pts)));
            expect_points(sorted_points(fat), want, 1e-8);
        }
    }
}

// katsura-4 has 16 complex solutions counted with multiplicity, 12 of them real. Each real one is
// checked by evaluating every equation in doubles to within 1e-9.
TEST(SolveSystem, Katsura4) {
    const auto eqs = katsura<RationalDomain>(4);
    const auto s = solve_polynomial_system(eqs);
    ASSERT_EQ(s.kind, Kind::ZeroDimensional);
    EXPECT_EQ(s.vector_space_dimension, Integer(16));
    ASSERT_EQ(s.solutions.size(), 12u);
    for (const auto& p : s.solutions) {
        for (const auto& f : eqs) EXPECT_LT(std::fabs(eval(f, p.values)), 1e-9);
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
