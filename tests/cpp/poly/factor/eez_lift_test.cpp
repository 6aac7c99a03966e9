// Hensel lifting over GF(p) with imposed leading coefficients.
#include <gtest/gtest.h>

#include <random>

#include "../sparse/eez_test_util.hpp"
#include "poly/factor/eez/lift.hpp"

namespace zelk_poly::eez_test {
namespace {

using namespace zelk_poly::factor::eez;

TEST(LiftImposed, SmallCases) {
    // f null: the product of the lifted factors; no images: theirs at the point.
    struct Case {
        const char* name;
        std::uint64_t n;
        const char* f;
        std::vector<std::int64_t> point;
        std::vector<const char*> images, lcs;
        bool lifts;
        std::vector<const char*> lifted;
    };
    const Case cases[] = {
        {"one variable: factors come back", 1, "x0^2 - 1", {0}, {"x0 + 1", "x0 - 1"}, {"1", "1"}, true,
         {"x0 + 1", "x0 - 1"}},
        {"x0^2 - x1^2 at a1 = 1", 2, "x0^2 - x1^2", {0, 1}, {"x0 + 1", "x0 - 1"}, {"1", "1"}, true,
         {"x0 + x1", "x0 - x1"}},
        {"imposed lc x1 at a1 = 2", 2, "x1*x0^2 + x1^2*x0 + x0 + x1", {0, 2}, {"2*x0 + 1", "x0 + 2"}, {"x1", "1"},
         true, {"x1*x0 + 1", "x0 + x1"}},
        {"x2 absent from f: imposition only", 3, "x0^2 + x1*x0 + 2*x0 + 2*x1", {0, 1, 7}, {"x0 + 1", "x0 + 2"},
         {"1", "1"}, true, {"x0 + x1", "x0 + 2"}},
        {"three factors, three variables", 3, nullptr, {0, 3, 5}, {}, {"1", "x2", "x1 + 1"}, true,
         {"x0 + x1*x2", "x2*x0^2 + x1", "x1*x0 + x0 + x2^2 + 4"}},
        {"images share a factor", 2, "x0^2 + 2*x1*x0 + x1^2", {0, 1}, {"x0 + 1", "x0 + 1"}, {"1", "1"}, false, {}},
    };
    const FiniteField field = gf(101);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FiniteFieldElement> at;
        for (std::int64_t v : c.point) at.push_back(field.element(Integer(v)));
        std::vector<FPolynomial> expected, images, lcs;
        for (const char* t : c.lifted) expected.push_back(fp(field, c.n, t));
        for (const char* t : c.lcs) lcs.push_back(fp(field, c.n, t));
        FPolynomial f = one_mpoly(field, c.n);
        if (c.f) f = fp(field, c.n, c.f);
        else for (const FPolynomial& e : expected) f = f.mul(e);
        for (const char* t : c.images) images.push_back(fp(field, c.n, t));
        if (images.empty()) {
            for (FPolynomial e : expected) {
                for (std::size_t j = c.n; j-- > 1;) e = e.eval_keep(j, at[j]);
                images.push_back(e);
            }
        }
        auto lifted = eez_lift_imposed<FiniteField>(f, at, images, lcs);
        ASSERT_EQ(lifted.has_value(), c.lifts);
        if (lifted) {
            EXPECT_EQ(*lifted, expected);
        }
    }
}

TEST(LiftImposed, CallerErrorsPanic) {
    const FiniteField field = gf(101);
    const FPolynomial f = fp(field, 2, "x0^2 - x1^2");
    const std::vector<FPolynomial> images{fp(field, 2, "x0 + 1"), fp(field, 2, "x0 - 1")};
    const std::vector<FPolynomial> one_lc{fp(field, 2, "1")};
    EXPECT_THROW(eez_lift_imposed<FiniteField>(f, point(field, {0, 1}), images, one_lc), zelk_core::Panic);
    EXPECT_THROW(eez_lift_imposed<FiniteField>(f, point(field, {0}), images, images), zelk_core::Panic);
    // A leading coefficient without variables would have no x0 slot to put its terms in.
    const std::vector<FPolynomial> bare_lcs{fp(field, 0, "1"), fp(field, 0, "1")};
    EXPECT_THROW(eez_lift_imposed<FiniteField>(f, point(field, {0, 1}), images, bare_lcs), zelk_core::Panic);
}

// A wrong imposed leading coefficient makes the lift miss f: asked to, it
// says so (early, before the factors grow) instead of lifting on.
TEST(LiftImposed, ReportsAMiss) {
    const FiniteField field = gf(101);
    const FPolynomial f = fp(field, 3, "x0^2 - x1^2*x2^2");
    const std::vector<FPolynomial> images{fp(field, 3, "x0 + 6"), fp(field, 3, "x0 - 6")};
    const auto at = point(field, {0, 2, 3});
    for (const bool wrong : {false, true}) {
        SCOPED_TRACE(wrong);
        const std::vector<FPolynomial> lcs{fp(field, 3, wrong ? "x1" : "1"), fp(field, 3, "1")};
        bool misses = false;
        auto lifted = eez_lift_imposed<FiniteField>(f, at, images, lcs, &misses);
        EXPECT_EQ(misses, wrong);
        EXPECT_EQ(lifted.has_value(), !wrong);
        // Without the flag the lift runs to the end, as before.
        EXPECT_TRUE(eez_lift_imposed<FiniteField>(f, at, images, lcs).has_value());
    }
}

// Random products of 2 to 4 factors in 3 to 5 variables: with the true
// leading coefficients imposed, the lifting gives back the factors exactly.
TEST(LiftImposed, RecoversRandomProducts) {
    std::mt19937_64 rng(314159);
    const FiniteField field = gf(2147483647);
    auto random_factor = [&](std::uint64_t n) {
        FPolynomial p(field, n);
        const std::uint64_t deg = 1 + rng() % 3;
        for (int t = 0; t < 4; ++t) {
            ExponentVector e(n, 0);
            e[0] = t == 0 ? deg : rng() % deg;
            // A constant term keeps x0 and the other variables from dividing every term.
            for (std::uint64_t v = 1; v < n && t != 1; ++v) e[v] = rng() % 3;
            if (t == 1) e[0] = 0;
            p.append_monomial(field.element(Integer(1 + rng() % 1000)), e);
        }
        return p;
    };
    for (int trial = 0; trial < 24; ++trial) {
        const std::uint64_t n = 3 + trial % 3;
        const std::size_t r = 2 + trial % 3;
        std::vector<FPolynomial> factors, lcs;
        FPolynomial f = one_mpoly(field, n);
        for (std::size_t i = 0; i < r; ++i) {
            factors.push_back(random_factor(n));
            lcs.push_back(factors.back().leading_coeff_in());
            f = f.mul(factors.back());
        }
        std::vector<FiniteFieldElement> at{field.zero()};
        for (std::uint64_t v = 1; v < n; ++v) at.push_back(field.element(Integer(1 + rng() % 1000000)));
        std::vector<FPolynomial> images;
        for (FPolynomial u : factors) {
            for (std::size_t j = n; j-- > 1;) u = u.eval_keep(j, at[j]);
            images.push_back(u);
        }
        auto lifted = eez_lift_imposed<FiniteField>(f, at, images, lcs);
        ASSERT_TRUE(lifted) << "trial " << trial;
        EXPECT_EQ(*lifted, factors) << "trial " << trial;
    }
}

}  // namespace
}  // namespace zelk_poly::eez_test
