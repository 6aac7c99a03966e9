// Bivariate gcd, the bivariate factoriser and the factor entry for sparse
// integer polynomials.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../sparse/eez_test_util.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/factor/multivariate.hpp"
#include "poly/multivariate_gcd/bivariate.hpp"
#include "poly/factor/sparse_factor.hpp"

namespace {

using zelk_poly::eez_test::zp;
using zelk_poly::multivariate_gcd::bivariate_gcd;
using zelk_poly::sparse::ZPolynomial;

struct Expected {
    const char* factor;
    std::size_t multiplicity;
};

// The product of the list, to check it is exactly the input.
ZPolynomial product(const zelk_poly::sparse::FactorPairs& fs, std::uint64_t n) {
    ZPolynomial p = zp(n, "1");
    for (const auto& [g, m] : fs) {
        for (std::size_t k = 0; k < m; ++k) p = p * g;
    }
    return p;
}

TEST(BivariateGcd, VerifiedResults) {
    struct Case {
        const char* f;
        const char* g;
        std::optional<const char*> gcd;
    };
    const std::vector<Case> cases = {
        // images of the scaled gcd must share the leading coefficient 2
        {"4*x0^2 + 4*x0*x1 + x1^2", "8*x0 + 4*x1", "2*x0 + x1"},
        {"x0^2 - x1^2 + x0 + x1", "x0^2 + x0*x1 + 2*x0 + 2*x1", "x0 + x1"},
        {"x0^2 + x1", "x0 + x1^2", "1"},
        // y = 0 is unlucky (gcd x there); a failed candidate must not end the search
        {"x0^2 + x1", "2*x0", "1"},
        {"3*x0^3 + 6*x0*x1^2", "6*x0^2 + 12*x1^2", "x0^2 + 2*x1^2"},
        // (x + 2^62 y + 1)(x + y) and (x + 2^62 y + 1)(x - y): a gcd past
        // the symmetric residues of a word prime, found from integer images
        {"x0^2 + 4611686018427387905*x0*x1 + x0 + 4611686018427387904*x1^2 + x1",
         "x0^2 + 4611686018427387903*x0*x1 + x0 - 4611686018427387904*x1^2 - x1", "x0 + 4611686018427387904*x1 + 1"},
        // a leading coefficient in x that involves y: declined
        {"x1*x0 + 1", "x0 + 1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f) + " , " + c.g);
        const auto g = bivariate_gcd(zp(2, c.f), zp(2, c.g));
        if (!c.gcd) {
            EXPECT_FALSE(g.has_value());
            continue;
        }
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(*g, zp(2, *c.gcd));
    }
}

// The small helpers of the bivariate route: the constant-one and y-free
// tests and the degree in a variable, on a table.
TEST(BivariateFactor, HelpersAgreeWithTheirDefinitions) {
    namespace mv = zelk_poly::factor::multivariate;
    namespace bg = zelk_poly::multivariate_gcd;
    struct Shape {
        const char* p;
        bool one, free_of_y;
        std::uint64_t deg_x, deg_y;
    };
    const Shape shapes[] = {
        {"1", true, true, 0, 0},          {"0", false, true, 0, 0},        {"-1", false, true, 0, 0},
        {"x0^3 + 2", false, true, 3, 0}, {"x0*x1^2 + x0^4", false, false, 4, 2}, {"x1", false, false, 0, 1},
    };
    for (const Shape& c : shapes) {
        const ZPolynomial p = zp(2, c.p);
        EXPECT_EQ(mv::is_one_mpoly(p), c.one) << c.p;
        EXPECT_EQ(bg::zmpoly_constant_in_y(p), c.free_of_y) << c.p;
        EXPECT_EQ(bg::poly_degree_in(p, 0), c.deg_x) << c.p;
        EXPECT_EQ(bg::poly_degree_in(p, 1), c.deg_y) << c.p;
    }
    EXPECT_TRUE(bg::zmpoly_constant_in_y(zp(1, "x0^2 + 1")));  // one variable: no y at all
}

TEST(SparseFactor, ListsUnitThenFactorsByMultiplicity) {
    struct Case {
        std::uint64_t n;
        const char* f;
        std::vector<Expected> want;  // order matters within a multiplicity only as listed
    };
    const std::vector<Case> cases = {
        {1, "6*x0 + 6", {{"6", 1}, {"x0 + 1", 1}}},
        {1, "x0^2 + 2*x0 + 1", {{"x0 + 1", 2}}},
        {2, "x0^2 + 3*x0 + 2", {{"x0 + 1", 1}, {"x0 + 2", 1}}},
        {2, "x0^2 + x1", {{"x0^2 + x1", 1}}},
        {2, "-x0^2 + x1^2", {{"-1", 1}, {"x0 - x1", 1}, {"x0 + x1", 1}}},
        // (2x + y)^2: the square-free loop needs the scaled gcd
        {2, "4*x0^2 + 4*x0*x1 + x1^2", {{"2*x0 + x1", 2}}},
        // (x + 1)^2 (x + y)
        {2, "x0^3 + x0^2*x1 + 2*x0^2 + 2*x0*x1 + x0 + x1", {{"x0 + x1", 1}, {"x0 + 1", 2}}},
        {2, "-6", {{"-6", 1}}},
        {2, "3*x0*x1 + 3", {{"3", 1}, {"x0*x1 + 1", 1}}},
        // (x + 2^50 y + 1)(x - y + 3): a factor with coefficients past half
        // the word prime of the lift, made exact by the p-adic steps
        {2, "x0^2 + 1125899906842623*x0*x1 + 4*x0 - 1125899906842624*x1^2 + 3377699720527871*x1 + 3",
         {{"x0 - x1 + 3", 1}, {"x0 + 1125899906842624*x1 + 1", 1}}},
        // a power of x: alone at its multiplicity, sharing one, and the
        // only repeated factor (x^3 (x + y^2), x^2 (x + y)^2 (x + 1), 2 x (x + y)^2)
        {2, "x0^4 + x0^3*x1^2", {{"x0 + x1^2", 1}, {"x0", 3}}},
        {2, "x0^5 + 2*x0^4*x1 + x0^4 + x0^3*x1^2 + 2*x0^3*x1 + x0^2*x1^2",
         {{"x0 + 1", 1}, {"x0", 2}, {"x0 + x1", 2}}},
        {2, "2*x0^3 + 4*x0^2*x1 + 2*x0*x1^2", {{"2", 1}, {"x0", 1}, {"x0 + x1", 2}}},
        // three variables go to the extended Zassenhaus path
        {3, "x0*x1 + x0*x2 + x1^2 + x1*x2", {{"x0 + x1", 1}, {"x1 + x2", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        const ZPolynomial f = zp(c.n, c.f);
        const auto fs = zelk_poly::sparse::factor(f);
        ASSERT_TRUE(fs.has_value());
        EXPECT_EQ(product(*fs, c.n), f);
        ASSERT_EQ(fs->size(), c.want.size());
        for (std::size_t i = 0; i < fs->size(); ++i) {
            // factors of equal multiplicity may come in any order
            bool found = false;
            for (const Expected& w : c.want) {
                found = found || ((*fs)[i].first == zp(c.n, w.factor) && (*fs)[i].second == w.multiplicity);
            }
            EXPECT_TRUE(found) << i;
            if (i > 0) { EXPECT_LE((*fs)[i - 1].second, (*fs)[i].second); }
        }
    }
}

// Leading coefficients in x divisible by every listed lift prime: each of
// them drops the degree, which proves nothing, so the lifts go on to primes
// below the large one. The factor entry and the bivariate route must give
// the true factors, never decline nor call f irreducible.
TEST(SparseFactor, LiftsSkippedAtEveryPrimeProveNothing) {
    using zelk_poly::factor::multivariate::bivariate_factor_square_free_monic;
    // P: the primes below 100 times the large lift prime; Q without it
    const std::string P = "10632555543861647161418115019829695308724825281486481290";
    const std::string Q = "2305567963945518424753102147331756070";
    struct Case {
        std::uint64_t n;
        std::vector<std::string> factors;
    };
    const std::vector<Case> cases = {
        {2, {P + "*x0 + x1", "x0 + x1 + 1"}},
        {2, {P + "*x0 + x1^2 + 1", "x0 - x1"}},
        {2, {P + "*x0 + x1", "x0 + x1 + 1", "x0 - x1 + 2"}},
        {2, {P + "*x0^2 + x1", "x0 + x1^2 + 3"}},
        {2, {Q + "*x0 + x1", "x0 + x1 + 1"}},
        // the general route: an integer, then a non-constant leading coefficient
        {3, {P + "*x0 + x1 + x2", "x0 + x1*x2 + 1"}},
        {3, {P + "*x1*x0 + x2 + 1", "x0 + x1 - x2"}},
    };
    for (const Case& c : cases) {
        ZPolynomial f = zp(c.n, "1");
        for (const std::string& g : c.factors) f = f * zp(c.n, g);
        SCOPED_TRACE(c.factors[0] + " , " + c.factors[1]);
        auto same_factors = [&](const std::vector<ZPolynomial>& got) {
            ASSERT_EQ(got.size(), c.factors.size());
            for (const std::string& g : c.factors) {
                EXPECT_NE(std::find(got.begin(), got.end(), zp(c.n, g)), got.end()) << g;
            }
        };
        if (c.n == 2) {
            const auto fs = bivariate_factor_square_free_monic(f);
            ASSERT_TRUE(fs.has_value());
            same_factors(*fs);
        }
        const auto fs = zelk_poly::sparse::factor(f);
        ASSERT_TRUE(fs.has_value());
        std::vector<ZPolynomial> got;
        for (const auto& [g, m] : *fs) {
            EXPECT_EQ(m, 1u);
            got.push_back(g);
        }
        same_factors(got);
    }
}

TEST(BivariateFactor, SplitsAndProvesIrreducible) {
    using zelk_poly::factor::multivariate::bivariate_factor_square_free_monic;
    // x^6 - y^6 = (x - y)(x + y)(x^2 - xy + y^2)(x^2 + xy + y^2)
    const auto fs = bivariate_factor_square_free_monic(zp(2, "x0^6 - x1^6"));
    ASSERT_TRUE(fs.has_value());
    EXPECT_EQ(fs->size(), 4u);
    // (2x + y + 1)(3x - y^2): a non-monic leading coefficient in x
    const ZPolynomial g = zp(2, "2*x0 + x1 + 1") * zp(2, "3*x0 - x1^2");
    const auto gs = bivariate_factor_square_free_monic(g);
    ASSERT_TRUE(gs.has_value());
    EXPECT_EQ(gs->size(), 2u);
    EXPECT_EQ((*gs)[0] * (*gs)[1], g);
    // irreducible whole; free of x declined
    const auto h = bivariate_factor_square_free_monic(zp(2, "x0^3 + x1^2 + 1"));
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->size(), 1u);
    EXPECT_FALSE(bivariate_factor_square_free_monic(zp(2, "x1^2 + 1")).has_value());
}

// The factors come in the order of the image factors they hold at the
// sample chosen (one each: the image's order; else by how many), whether
// the lift at that sample gives them or, where the image splits further
// than f, the subset lifts or the extended Zassenhaus search do.
TEST(BivariateFactor, ListsFactorsInImageOrder) {
    using zelk_poly::factor::multivariate::bivariate_factor_square_free_monic;
    const char* a = "2*x0^3 + x0^2*x1 - 9*x0^2*x1^3 + 6*x0*x1^2 + 2*x1^3 - 5*x1^4 + 1";
    const char* b = "x0^3 - x1^4";
    // x^2 - D(y), irreducible, whose image splits in two at y = 1, 2, -2
    // (none square-free at 0, -1)
    const char* c = "24*x0^2 - 9*x1^4 + 14*x1^3 - 3*x1^2 - 26*x1";
    const struct {
        std::vector<const char*> in, out;
    } cases[] = {
        {{a, b}, {a, b}},
        // with b, the best sample's image has one factor per true factor:
        // the split by singletons answers
        {{a, b, c}, {c, a, b}},
        // three image factors against two true ones at y = 1: the first lift
        // fails and the subset lifts answer, the one-factor image first
        {{c, "x0 + x1 + 1"}, {"x0 + x1 + 1", c}},
        {{"x0 - x1 + 3", "x0 + 1125899906842624*x1 + 1"}, {"x0 + 1125899906842624*x1 + 1", "x0 - x1 + 3"}},
    };
    for (const auto& t : cases) {
        ZPolynomial f = zp(2, "1");
        for (const char* g : t.in) f = f * zp(2, g);
        SCOPED_TRACE(t.in.size());
        const auto fs = bivariate_factor_square_free_monic(f);
        ASSERT_TRUE(fs.has_value());
        ASSERT_EQ(fs->size(), t.out.size());
        for (std::size_t i = 0; i < fs->size(); ++i) EXPECT_EQ((*fs)[i], zp(2, t.out[i])) << i;
    }
}

// Random products with integer leading coefficients in x and repeated
// factors: the list multiplies back exactly and matches the extended
// Zassenhaus factoriser as a multiset.
TEST(SparseFactor, AgreesWithExtendedZassenhausOnRandomProducts) {
    std::mt19937_64 rng(24);
    std::uniform_int_distribution<int> coef(-4, 4);
    auto random_factor = [&] {
        for (;;) {
            const std::uint64_t dx = 1 + rng() % 3, dy = rng() % 3;
            ZPolynomial p = zp(2, "0");
            ZPolynomial lead = zp(2, "x0");
            for (std::uint64_t k = 1; k < dx; ++k) lead = lead * zp(2, "x0");
            p = p + lead * zp(2, std::to_string(1 + rng() % 3).c_str());
            for (std::uint64_t i = 0; i < dx; ++i) {
                for (std::uint64_t j = 0; j <= dy; ++j) {
                    const int c = coef(rng);
                    if (c == 0) continue;
                    ZPolynomial t = zp(2, std::to_string(c < 0 ? -c : c).c_str());
                    for (std::uint64_t k = 0; k < i; ++k) t = t * zp(2, "x0");
                    for (std::uint64_t k = 0; k < j; ++k) t = t * zp(2, "x1");
                    p = c < 0 ? p - t : p + t;
                }
            }
            if (p.degree_in(1) > 0) return p;
        }
    };
    using Pairs = zelk_poly::sparse::FactorPairs;
    auto non_constant = [](Pairs v) {
        std::erase_if(v, [](const auto& e) { return e.first.degree_in(0) == 0 && e.first.degree_in(1) == 0; });
        return v;
    };
    for (int round = 0; round < 40; ++round) {
        ZPolynomial f = zp(2, "1");
        const int parts = 2 + round % 3;
        for (int i = 0; i < parts; ++i) {
            const ZPolynomial g = random_factor();
            f = f * g;
            if (i == 0 && round % 2 == 0) f = f * g;
        }
        if (round % 5 == 0) f = f * zp(2, "-3");
        SCOPED_TRACE(round);
        const auto fs = zelk_poly::sparse::factor(f);
        ASSERT_TRUE(fs.has_value());
        EXPECT_EQ(product(*fs, 2), f);
        const auto ez = zelk_poly::factor::eez::multivariate_factor_z(f);
        if (!ez) continue;
        Pairs want;
        for (const auto& [g, m] : *ez) want.emplace_back(g.primitive_part(), m);
        const Pairs a = non_constant(*fs), b = non_constant(want);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_TRUE(std::find(b.begin(), b.end(), a[i]) != b.end());
        }
    }
}

}  // namespace
