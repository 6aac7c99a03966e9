// Radicals of ideals with infinitely many points: hand cases where one
// saturation by a derivative goes wrong, the tools of the reduction, and on
// products of random primes the radical is the primes' intersection.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../groebner/groebner_test_util.hpp"
#include "ideal_prime_util.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/primary_pos_dim.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/ideal/saturate.hpp"
#include "poly/ideal/zero_dim.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::groebner_basis;
using zelk_poly::ideal::contains_all;
using zelk_poly::ideal::ideal_intersect;
using zelk_poly::ideal::ideal_radical;
using zelk_poly::ideal::independent_split;
using zelk_poly::ideal::split_positive_dim;

using QP = Poly<RationalDomain>;

std::vector<QP> gb(const std::vector<std::string>& texts, std::uint64_t n_vars) {
    return groebner_basis(parse_all<RationalDomain>(texts, n_vars)).polys;
}

TEST(IdealRadicalPosDim, HandCases) {
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::string> in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {"two lines", 2, {"x*y"}, {"x*y"}},
        {"double line", 2, {"x^2"}, {"x"}},
        {"fat cross", 2, {"x^2*y", "x*y^2"}, {"x*y"}},
        {"double plane times plane", 3, {"x^2*z - 2*x*y*z + y^2*z"}, {"x*z - y*z"}},
        {"cusp is prime", 2, {"x^2 - y^3"}, {"x^2 - y^3"}},
        {"line with embedded point", 2, {"x^2", "x*y"}, {"x"}},
        {"line and a fat point", 2, {"x^3 - x^2", "x^2*y"}, {"x^2 - x", "x*y"}},
        {"curve squared", 3, {"y^2 - 2*x^2*y + x^4", "y*z - x*y^2 - x^2*z + x^3*y", "z^2 - 2*x*y*z + x^2*y^2"},
         {"y - x^2", "z - x*y"}},
        {"plane and line, both doubled", 3, {"z^2*x^2", "z^2*y^2"}, {"z*x", "z*y"}},
        {"no point off a hypersurface", 3, {"x^2 + y^2", "z^3"}, {"x^2 + y^2", "z"}},
        // Square-free generators, yet x^3 lies in I: needs x's minimal
        // polynomial over Q(z).
        {"fat line from square-free generators", 3, {"x^2 - y", "x*y"}, {"x", "y"}},
        {"fat line and a plane", 3, {"x^2*z - y*z", "x*y*z"}, {"x*z", "y*z"}},
        // A factor common to the whole basis, split off: the rest a line, a
        // point, or a line through the factor's zeros.
        {"double plane times a line", 3, {"x^2*y - x^2", "x^2*z - 2*x^2"}, {"x*y - x", "x*z - 2*x"}},
        {"double line times a point", 2, {"x^3 - x^2", "x^2*y - 2*x^2"}, {"x^2 - x", "x*y - 2*x"}},
        {"two doubled planes times a line", 3, {"x^2*y^2*z - x^2*y^2", "x^3*y^2 - x^2*y^2*z"},
         {"x*y*z - x*y", "x^2*y - x*y*z"}},
        // The same split taken from the generators, before any basis.
        {"shared factor, the rest the unit ideal", 2, {"x*y - x", "x*y"}, {"x"}},
        {"shared factor beside a zero generator", 3, {"x^2*y", "0", "x*z"}, {"x*y", "x*z"}},
        {"shared factor in one variable", 1, {"x^3 - x^2", "x^2 - x"}, {"x^2 - x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ideal_radical(parse_all<RationalDomain>(c.in, c.n_vars)), gb(c.out, c.n_vars));
    }
}

TEST(IdealRadicalPosDim, IndependentSetIsTheFirstLargest) {
    struct Case {
        const char* name;
        std::vector<std::string> basis;
        std::vector<std::size_t> u;
    };
    const std::vector<Case> cases = {
        {"one surface", {"x*y"}, {0, 2}},
        {"a line", {"x", "y"}, {2}},
        {"line in z", {"y", "x^2"}, {2}},
        {"plane and line: the plane wins", {"x*y", "x*z"}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(independent_split(gb(c.basis, 3)).u, c.u);
    }
}

TEST(IdealRadicalPosDim, SplitRecoversTheIdeal) {
    // <x^2 y, x y^2>: U = {x}, h = x, I : x^inf = <y>, and x^2 * y is the
    // first power of h that lands in I.
    const auto i = gb({"x^2*y", "x*y^2"}, 2);
    const auto s = split_positive_dim(i);
    EXPECT_EQ(s.split.u, std::vector<std::size_t>{0});
    EXPECT_EQ(s.h, parse<RationalDomain>("x", 2));
    EXPECT_EQ(s.saturated, gb({"y"}, 2));
    EXPECT_EQ(s.power, 2u);
    auto with_h = i;
    with_h.push_back(s.h * s.h);
    EXPECT_EQ(ideal_intersect(s.saturated, groebner_basis(with_h).polys), i);
}

TEST(IdealRadicalPosDim, IntersectionOfIdeals) {
    EXPECT_EQ(ideal_intersect(gb({"x"}, 2), gb({"y"}, 2)), gb({"x*y"}, 2));
    EXPECT_EQ(ideal_intersect(gb({"x^2", "y"}, 2), gb({"x"}, 2)), gb({"x^2", "x*y"}, 2));
    EXPECT_EQ(ideal_intersect(gb({"x"}, 2), gb({"1"}, 2)), gb({"x"}, 2));
    EXPECT_TRUE(ideal_intersect({}, gb({"x"}, 2)).empty());
}

// I from random primes P_k (powers and products); the radical is their
// intersection whatever the embedded structure.
TEST(IdealRadicalPosDim, RandomProductsOfPrimes) {
    std::mt19937_64 rng(33);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t n = 3 + round % 2;
        std::vector<std::vector<QP>> primes;
        const std::size_t count = 2 + round % 2;
        for (std::size_t k = 0; k < count; ++k) primes.push_back(random_prime(rng, n, 1 + (round + k) % (n - 1), n == 3 ? 2 : 1));
        std::vector<QP> gens = primes[0];
        for (std::size_t k = 1; k < count; ++k) gens = ideal_product(gens, primes[k]);
        if (round % 3 == 0) gens = ideal_product(gens, primes[0]);
        const auto i = groebner_basis(gens).polys;
        const auto r = ideal_radical(i);
        EXPECT_EQ(r, intersect_all(primes));
        EXPECT_TRUE(contains_all(r, i));
        EXPECT_EQ(ideal_radical(r), r);
    }
}

// The descent stops once the radicals met lie in the next ideal's radical:
// against the intersection of the primes of a decomposition walked to the
// end. minors*q stops two levels early.
TEST(IdealRadicalPosDim, EarlyStopAgreesWithThePrimes) {
    std::vector<std::pair<const char*, std::vector<QP>>> cases = descent_cases();
    cases.push_back({"fat cross on a line", parse_all<RationalDomain>({"x^2*y*z", "x*y^2", "z^2*x"}, 3)});
    for (const auto& [name, gens] : cases) {
        SCOPED_TRACE(name);
        const std::vector<QP> i = groebner_basis(gens).polys;
        std::vector<std::vector<QP>> primes;
        for (const auto& c : zelk_poly::ideal::primary_decomp_pos_dim(i, {}, false)) primes.push_back(c.prime);
        EXPECT_EQ(ideal_radical(i), intersect_all(primes));
    }
}

// The split as it was first written: the split basis from the reduced basis,
// and each leading-coefficient factor saturated on its own in turn.
zelk_poly::ideal::PositiveDimSplit split_factor_by_factor(const std::vector<QP>& basis) {
    zelk_poly::ideal::PositiveDimSplit out{independent_split(basis), basis, QP(basis.front().n_vars()).one(), 0, {}};
    const auto factors = zelk_poly::ideal::leading_coefficient_factors(
        zelk_poly::ideal::basis_in_split_order(basis, out.split), out.split);
    for (const QP& f : factors) {
        auto sat = zelk_poly::ideal::ideal_saturate(out.saturated, f);
        if (sat == out.saturated) continue;
        out.saturated = std::move(sat);
        out.h = out.h * f;
    }
    if (out.h.total_degree().value_or(0) == 0) return out;
    for (const QP& g : out.saturated) {
        QP r = g.reduce(basis);
        std::uint64_t k = 0;
        for (; !r.is_zero(); ++k) r = (r * out.h).reduce(basis);
        out.power = std::max(out.power, k);
    }
    return out;
}

// The split and the next ones down the chain I + <h^s>, as the
// decompositions take them, against the plain road.
void expect_splits_as_plain(std::vector<QP> gens) {
    std::vector<QP> i = groebner_basis(gens).polys;
    while (!zelk_poly::ideal::is_unit_basis(i) && !zelk_poly::ideal::is_zero_dimensional(i)) {
        const auto want = split_factor_by_factor(i);
        // One thread tests the factors one by one, more test them all at once.
        for (const auto& [with_gens, threads] : {std::pair{false, 1u}, {false, 4u}, {true, 1u}, {true, 4u}}) {
            SCOPED_TRACE(testing::Message() << with_gens << " " << threads);
            zelk_poly::pool::ScopedThreadCount scope(threads);
            const auto got = with_gens ? split_positive_dim(i, gens) : split_positive_dim(i);
            EXPECT_EQ(got.split.u, want.split.u);
            EXPECT_EQ(got.saturated, want.saturated);
            EXPECT_EQ(got.h, want.h);
            EXPECT_EQ(got.power, want.power);
            // Handed on to the contracted radical and the components.
            if (!got.split_basis.empty()) {
                EXPECT_EQ(got.split_basis, zelk_poly::ideal::basis_in_split_order(got.saturated, got.split));
            }
        }
        if (want.h.total_degree().value_or(0) == 0) return;
        QP power = want.h.one();
        for (std::uint64_t k = 0; k < want.power; ++k) power = power * want.h;
        gens.push_back(power);
        i = groebner_basis(gens).polys;
    }
}

// The split takes shortcuts: the caller's generators for the first bases,
// the reduced basis as the split basis when Y comes first, and a modular
// test in place of a saturation for a factor regular modulo the ideal. On
// products of random primes and two named ideals (both outcomes of that
// test, splits in and out of place, generators of lower degree than the
// basis) it must match the plain road.
TEST(IdealRadicalPosDim, SplitMatchesFactorByFactor) {
    std::mt19937_64 rng(71);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t n = 3 + round % 2;
        std::vector<std::vector<QP>> primes;
        for (std::size_t k = 0; k < 3; ++k) primes.push_back(random_prime(rng, n, 1 + (round + k) % (n - 1), 1));
        std::vector<QP> gens = ideal_product(ideal_product(primes[0], primes[1]), primes[2]);
        if (round % 2 == 0) gens = ideal_product(gens, primes[round % 3]);
        expect_splits_as_plain(gens);
    }
    auto x = [](std::size_t i) {
        ExponentVector e(4, 0);
        e[i] = 1;
        return QP::from_terms(4, {{e, zelk_domain::rational::Rational(1)}});
    };
    const QP q = x(0) * x(0) + x(1) * x(3) - x(2);
    SCOPED_TRACE("minors times a quadric");
    expect_splits_as_plain({(x(0) * x(2) - x(1) * x(3)) * q, (x(0) * x(3) - x(1) * x(2)) * q});
    SCOPED_TRACE("cyclic-4 squared");
    const std::vector<QP> c4 = cyclic<RationalDomain>(4);
    std::vector<QP> c4_squared;
    for (std::size_t a = 0; a < c4.size(); ++a) {
        for (std::size_t b = a; b < c4.size(); ++b) c4_squared.push_back(c4[a] * c4[b]);
    }
    expect_splits_as_plain(c4_squared);
}

TEST(IdealRadicalPosDim, SameResultOnEveryThreadCount) {
    const auto i = groebner_basis(parse_all<RationalDomain>(
                                      {"x^2*y*z - x*y^2*z", "x*z^3 - x^2*z^2", "y^3*z - x^2*y^2"}, 3))
                       .polys;
    std::vector<QP> first;
    for (std::size_t threads : {1u, 4u}) {
        zelk_poly::pool::ScopedThreadCount scope(threads);
        for (int again = 0; again < 2; ++again) {
            const auto r = ideal_radical(i);
            if (first.empty()) first = r;
            EXPECT_EQ(r, first);
        }
    }
    EXPECT_TRUE(contains_all(first, i));
}

}  // namespace
}  // namespace zelk_poly::sparse::test
