// Radicals of ideals with infinitely many points: hand cases where one
// saturation by a derivative goes wrong, the tools of the reduction, and on
// products of random primes the radical is the primes' intersection.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "groebner_test_util.hpp"
#include "ideal_prime_util.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/pool.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::groebner_basis;
using zelk_poly::ideal::contains_all;
using zelk_poly::ideal::ideal_intersect;
using zelk_poly::ideal::ideal_radical;
using zelk_poly::ideal::independent_split;
using zelk_poly::ideal::split_positive_dim;

using QP = Poly<RationalDomain>;

// Expected values go through groebner_basis so that == compares them in the same normal form that
// ideal_radical returns.
std::vector<QP> gb(const std::vector<std::string>& texts, std::uint64_t n_vars) {
    return groebner_basis(parse_all<RationalDomain>(texts, n_vars)).polys;
}

// Each expected radical follows from a power landing in I. For "fat cross", (x*y)^2 = y * x^2*y,
// and for "double plane times plane", ((x - y)*z)^2 is z times the generator.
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ideal_radical receives the parsed generators directly, not a basis.
        EXPECT_EQ(ideal_radical(parse_all<RationalDomain>(c.in, c.n_vars)), gb(c.out, c.n_vars));
    }
}

// u lists variable indices, with 0 for x, 1 for y and 2 for z. For x*y, both {x, z} and {y, z}
// have size 2 and the first, {0, 2}, is kept. For x*y, x*z, {y, z} beats the single {x}.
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
    // Pushing h*h hard-codes the power 2 asserted above. The check is I = (I : h^inf) intersected
    // with (I + <h^2>).
    with_h.push_back(s.h * s.h);
    EXPECT_EQ(ideal_intersect(s.saturated, groebner_basis(with_h).polys), i);
}

// An empty list is the zero ideal, so its intersection with anything is empty, and intersecting
// with the unit ideal {1} returns the other ideal.
TEST(IdealRadicalPosDim, IntersectionOfIdeals) {
    EXPECT_EQ(ideal_intersect(gb({"x"}, 2), gb({"y"}, 2)), gb({"x*y"}, 2));
    EXPECT_EQ(ideal_intersect(gb({"x^2", "y"}, 2), gb({"x"}, 2)), gb({"x^2", "x*y"}, 2));
    EXPECT_EQ(ideal_intersect(gb({"x"}, 2), gb({"1"}, 2)), gb({"x"}, 2));
    EXPECT_TRUE(ideal_intersect({}, gb({"x"}, 2)).empty());
}

// I from random primes P_k (powers and products); the radical is their
// intersection whatever the embedded structure.
TEST(IdealRadicalPosDim, RandomProductsOfPrimes) {
    // The fixed seed makes every round's primes the same on each run.
    std::mt19937_64 rng(33);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Rounds alternate between 3 and 4 variables and between 2 and 3 primes. The third
        // argument to random_prime cycles through 1 to n - 1 across rounds and primes.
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

// Four runs, two at each of one and four threads, must all equal the first result, so thread
// timing cannot change the answer.
TEST(IdealRadicalPosDim, SameResultOnEveryThreadCount) {
    const auto i = groebner_basis(parse_all<RationalDomain>(
                                      {"x^2*y*z - x*y^2*z", "x*z^3 - x^2*z^2", "y^3*z - x^2*y^2"}, 3))
                       .polys;
    std::vector<QP> first;
    for (std::size_t threads : {1u, 4u}) {
        // The thread count set here holds only for the two runs inside this iteration of the loop.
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
