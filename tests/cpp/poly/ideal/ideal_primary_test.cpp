// Primary decomposition of ideals with finitely many points: component
// counts and shapes on hand cases, and on random ideals the intersection of
// the primaries is the ideal and every prime is the primary's radical.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../groebner/groebner_test_util.hpp"
#include "ideal_points_util.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/primary.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::groebner_basis;
using zelk_poly::ideal::ideal_intersect;
using zelk_poly::ideal::ideal_radical;
using zelk_poly::ideal::primary_decomp_zero_dim;
using zelk_poly::ideal::primary_decomposition;
using zelk_poly::ideal::PrimaryComponent;

using QP = Poly<RationalDomain>;

std::vector<QP> qps(const std::vector<std::string>& texts, std::uint64_t n_vars) {
    return parse_all<RationalDomain>(texts, n_vars);
}
std::vector<QP> gb(const std::vector<std::string>& texts, std::uint64_t n_vars) {
    return groebner_basis(qps(texts, n_vars)).polys;
}

TEST(PrimaryDecomposition, HandCases) {
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::string> in;
        std::vector<std::vector<std::string>> primaries;  // in output order
        std::vector<std::vector<std::string>> primes;
    };
    const std::vector<Case> cases = {
        {"two roots", 1, {"x^2 - 3*x + 2"}, {{"x - 1"}, {"x - 2"}}, {{"x - 1"}, {"x - 2"}}},
        {"double root", 1, {"x^2"}, {{"x^2"}}, {{"x"}}},
        {"two points off the axis", 2, {"x - y", "y^2 - 1"}, {{"y - 1", "x - 1"}, {"y + 1", "x + 1"}},
         {{"y - 1", "x - 1"}, {"y + 1", "x + 1"}}},
        {"doubled points", 2, {"x^2 - 2*x*y + y^2", "y^2 - 1"}, {{"y - 1", "x^2 - 2*x + 1"}, {"y + 1", "x^2 + 2*x + 1"}},
         {{"y - 1", "x - 1"}, {"y + 1", "x + 1"}}},
        {"irreducible quadratic", 2, {"x^2 - 2", "y - x"}, {{"x^2 - 2", "y - x"}}, {{"x^2 - 2", "y - x"}}},
        // Shape bases (x - g(y), h(y)) split by remainders modulo h's factors.
        {"sixth roots in shape", 2, {"x^5 - y", "x*y - 1"},
         {{"y - 1", "x - 1"}, {"y + 1", "x + 1"}, {"y^2 + y + 1", "x + y + 1"}, {"y^2 - y + 1", "x + y - 1"}},
         {{"y - 1", "x - 1"}, {"y + 1", "x + 1"}, {"y^2 + y + 1", "x + y + 1"}, {"y^2 - y + 1", "x + y - 1"}}},
        {"doubled root in shape", 2, {"x - y", "y^3 - y^2 - y + 1"}, {{"y^2 - 2*y + 1", "x - y"}, {"y + 1", "x - y"}},
         {{"y - 1", "x - y"}, {"y + 1", "x - y"}}},
        {"three variables in shape", 3, {"x - z^2", "y - z - 1", "z^4 - 1"},
         {{"z - 1", "y - 2", "x - 1"}, {"z + 1", "y", "x - 1"}, {"z^2 + 1", "y - z - 1", "x + 1"}},
         {{"z - 1", "y - 2", "x - 1"}, {"z + 1", "y", "x - 1"}, {"z^2 + 1", "y - z - 1", "x + 1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto comps = primary_decomposition(qps(c.in, c.n_vars));
        ASSERT_EQ(comps.size(), c.primaries.size());
        // Components come in the factoriser's order; match them as a set.
        for (std::size_t k = 0; k < comps.size(); ++k) {
            const PrimaryComponent want{gb(c.primaries[k], c.n_vars), gb(c.primes[k], c.n_vars)};
            bool found = false;
            for (const auto& got : comps) found = found || got == want;
            EXPECT_TRUE(found) << "component " << k;
        }
    }
}

TEST(PrimaryDecomposition, ComponentCounts) {
    EXPECT_EQ(primary_decomposition(qps({"x^2 - 1", "y^2 - 1"}, 2)).size(), 4u);
    EXPECT_EQ(primary_decomposition(qps({"x^12 - 1"}, 1)).size(), 6u);
    EXPECT_EQ(primary_decomposition(qps({"x^12 - 1", "y - x^2"}, 2)).size(), 6u);
}

TEST(PrimaryDecomposition, Conventions) {
    EXPECT_TRUE(primary_decomposition(std::vector<QP>{}).empty());
    EXPECT_TRUE(primary_decomposition(qps({"x", "x - 1"}, 2)).empty());  // the unit ideal
    const auto zeros = primary_decomposition(qps({"0"}, 2));
    ASSERT_EQ(zeros.size(), 1u);
    EXPECT_TRUE(zeros[0].primary.empty() && zeros[0].prime.empty());
}

TEST(PrimaryDecomposition, IntersectionIsTheIdeal) {
    std::mt19937_64 rng(1213);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t n = 2 + round % 2;
        // J^2 plus J of further points: embedded and plain components mixed.
        auto gens = ideal_square(point_ideal(random_points(rng, 3, n)));
        const auto i = groebner_basis(gens).polys;
        const auto comps = primary_decomposition(i);
        ASSERT_FALSE(comps.empty());
        std::vector<QP> meet = comps.front().primary;
        for (std::size_t k = 1; k < comps.size(); ++k) meet = ideal_intersect(meet, comps[k].primary);
        EXPECT_EQ(meet, i);
        for (const auto& c : comps) EXPECT_EQ(ideal_radical(c.primary), c.prime);
    }
}

// The minimal polynomial, the primes and the primary parts read off images
// modulo word primes against the route over Q (normal forms, then linear
// algebra or a Groebner basis per component): the same bases in the same
// order, whatever the thread count. The last variable separates none
// of these, so no shape route; large coefficients take several images.
TEST(PrimaryDecomposition, ImagesMatchTheRouteOverQ) {
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::vector<std::string>> in;  // each generator a product of these
    };
    const std::vector<Case> cases = {
        {"radical, y repeated", 2, {{"y^2 - y"}, {"1 - y", "x^2 - 2", "x - 1"}, {"y", "x^2 - 7"}}},
        {"x and y repeated", 2, {{"y^2 - y"}, {"x^2 - 2"}}},
        {"one orbit of four points", 2, {{"x^2 - 2"}, {"y^2 - 3"}}},
        {"large coefficients", 2,
         {{"3*y - 999999999999999989", "y"},
          {"3*y - 999999999999999989", "x^2 - 2", "x - 1"},
          {"y", "7*x^2 - 999999999999999877*y"}}},
        {"doubled points", 2, {{"y^2 - y", "y"}, {"1 - y", "x^2 - 2", "x^2 - 2", "x - 1"}, {"y", "x^2 - 7"}}},
        {"three variables", 3,
         {{"z^2 - z"}, {"1 - z", "x^2 - 3*y"}, {"1 - z", "y^2 - 2"}, {"z", "x - y - 5"}, {"z", "y^3 - 11"}}},
    };
    std::vector<std::pair<std::string, std::vector<QP>>> ideals;
    for (const auto& c : cases) {
        std::vector<QP> in;
        for (const auto& factors : c.in) {
            const auto f = qps(factors, c.n_vars);
            in.push_back(f.front());
            for (std::size_t k = 1; k < f.size(); ++k) in.back() = in.back() * f[k];
        }
        ideals.emplace_back(c.name, std::move(in));
    }
    // J^2 for J the ideal of 12 points: twelve primary parts of dimension 3
    // with large coefficients.
    std::mt19937_64 rng(70);
    ideals.emplace_back("12 points squared", ideal_square(point_ideal(random_points(rng, 12, 2))));
    for (const auto& [name, in] : ideals) {
        SCOPED_TRACE(name);
        const auto basis = groebner_basis(in).polys;
        const auto old_route = primary_decomp_zero_dim(basis, in, false);
        ASSERT_FALSE(old_route.empty());
        for (std::size_t threads : {1, 4}) {
            zelk_poly::pool::ScopedThreadCount pool(threads);
            EXPECT_EQ(primary_decomp_zero_dim(basis, in), old_route) << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
