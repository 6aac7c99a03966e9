// Bezout cofactors over GF(p) and Q, and the dense multivariate Diophantine
// solver of Hensel lifting over GF(p).
#include <gtest/gtest.h>

#include <random>

#include "../core/dense_test_util.hpp"
#include "../sparse/eez_test_util.hpp"
#include "poly/factor/eez/diophantine.hpp"

namespace zelk_poly::eez_test {
namespace {

using namespace zelk_poly::factor::eez;
using zelk_poly::test::Coeffs;
using zelk_poly::test::fpoly;
using zelk_poly::test::GFPoly;
using zelk_poly::test::qpoly;
using zelk_poly::test::QPoly;

// Adds up s_i times the product of every f_j with j ≠ i, the sum that Bezout cofactors must bring
// to one. With f = {x, x + 1} and s = {-1, 1}, it gives -(x + 1) + x = -1. It needs a non-empty f
// and an s at least as long as f.
template <class P>
P sum_of_cofactor_products(const std::vector<P>& f, const std::vector<P>& s) {
    // The zero comes from f[0], so that the sum lives in the factors' own ring.
    P total = f[0].zero();
    for (std::size_t i = 0; i < f.size(); ++i) {
        P term = s[i];
        for (std::size_t j = 0; j < f.size(); ++j) {
            // Skipping j == i means a single factor contributes s_0 alone, so its cofactor must
            // itself be one.
            if (j != i) term = term.mul(f[j]);
        }
        total = total.add(term);
    }
    return total;
}

// Each case states whether cofactors exist over GF(7) and over Q. Where they exist, the cofactor
// products must sum to exactly one.
TEST(BezoutCoefficients, SumToOneOrDecline) {
    struct Case { const char* name; std::vector<Coeffs> f; bool over_gf7, over_q; };
    const Case cases[] = {
        {"one factor", {{3, 1}}, true, true},
        {"x, x + 1", {{0, 1}, {1, 1}}, true, true},
        {"three with a quadratic", {{0, 1}, {1, 1}, {1, 0, 1}}, true, true},
        {"x, 2x", {{0, 1}, {0, 2}}, false, false},
        {"third shares x + 1 with the first", {{1, 1}, {2, 1}, {2, 3, 1}}, false, false},
        {"x + 3 divides x^2 + 5 only modulo 7", {{3, 1}, {5, 0, 1}}, false, true},
        {"zero factor", {{1, 1}, {}}, false, false},
    };
    // One GF(7) serves every case. In "x + 3 divides x^2 + 5 only modulo 7", x = -3 ≡ 4 gives 16 +
    // 5 = 21 ≡ 0, so the two factors share a root there but stay coprime over Q.
    const FiniteField f7 = gf(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GFPoly> fp7;
        std::vector<QPoly> fq;
        // Each coefficient list is read lowest degree first ({3, 1} is x + 3) and builds the same
        // factor over both rings.
        for (const Coeffs& k : c.f) {
            fp7.push_back(fpoly(f7, k));
            fq.push_back(qpoly(k));
        }
        auto sp = bezout_coefficients<FiniteField>(fp7);
        auto sq = bezout_coefficients<RationalDomain>(fq);
        ASSERT_EQ(sp.has_value(), c.over_gf7);
        ASSERT_EQ(sq.has_value(), c.over_q);
        if (sp) { EXPECT_EQ(sum_of_cofactor_products(fp7, *sp), GFPoly::one(f7)); }
        if (sq) { EXPECT_EQ(sum_of_cofactor_products(fq, *sq), QPoly::one(RationalDomain{})); }
    }
    // An empty factor list counts as a caller error and panics rather than returning no value.
    EXPECT_THROW(bezout_coefficients<FiniteField>(std::vector<GFPoly>{}), zelk_core::Panic);
}

// In the first case, sigma = {1, 6} gives 1·(x0 + 1) + 6·x0 = 7 x0 + 1 ≡ 1 mod 7. In "one
// univariate factor", x0^3 = x0(x0^2 + 1) - x0 leaves -x0, which is 100 x0 mod 101.
TEST(DenseDiophantine, EdgeCases) {
    struct Case { const char* name; std::int64_t p; std::uint64_t n; std::vector<const char*> f; const char* c;
                  bool solvable; std::vector<const char*> sigma; };
    const Case cases[] = {
        {"x0, x0 + 1 and 1", 7, 1, {"x0", "x0 + 1"}, "1", true, {"1", "6"}},
        {"zero right-hand side", 101, 3, {"x0 + x1", "x0^2 + x2 + 1"}, "", true, {"", ""}},
        {"one factor reduces c", 101, 2, {"x0^2 + x1"}, "x0*x1 + 3", true, {"x0*x1 + 3"}},
        {"one univariate factor", 101, 1, {"x0^2 + 1"}, "x0^3", true, {"100*x0"}},
        // No Taylor step when c is free of x1: the evaluated problem's answer stands.
        {"c free of x1", 101, 2, {"x0 + x1", "x0 - x1 + 1"}, "1", true, {"1", "100"}},
        {"c of degree 2 in x2", 101, 3, {"x0 + x2", "x0 + x1 + 1"}, "2*x0 + x0*x2 + x1 + x2^2 + x2 + 1", true, {"1", "x2 + 1"}},
        {"images not coprime", 7, 1, {"x0", "2*x0"}, "1", false, {}},
        {"images share x0 at x1 = 0", 101, 2, {"x0 + x1", "x0 + 2*x1"}, "x1", false, {}},
        // the third factor's leading coefficient in x0 is x2, not a constant
        {"a leading coefficient with x2", 101, 3, {"x0 + x1", "x0 - x2 + 1", "x0*x2 + 2"},
         "x0^2*x1*x2^2 + x0^2*x1 + 2*x0^2*x2^3 + x0*x1^2 + x0*x1*x2^3 + x0*x1*x2^2 + 2*x0*x1*x2 + x0*x1 + 4*x0*x2^2 "
         "- 2*x0 - x1^2*x2 + x1^2 + x1*x2^2 + 3*x1*x2 + 2*x2 - 2",
         true, {"x1*x2 - 1", "2*x2^2", "x1 + x2"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const FiniteField field = gf(k.p);
        std::vector<FPolynomial> f;
        for (const char* t : k.f) f.push_back(fp(field, k.n, t));
        const FPolynomial c = fp(field, k.n, k.c);
        // The same point serves every case, with x_v taking entry v. For example, x1 = 0 makes x0
        // + x1 and x0 + 2 x1 both x0, so that case has no solution.
        const auto pt = point(field, {0, 0, 5, 9});
        auto sigma = diophantine<FiniteField>(f, c, pt, k.n);
        ASSERT_EQ(sigma.has_value(), k.solvable);
        // An unsolvable case has nothing further to compare.
        if (!sigma) continue;
        ASSERT_EQ(sigma->size(), k.sigma.size());
        for (std::size_t i = 0; i < sigma->size(); ++i) EXPECT_EQ((*sigma)[i], fp(field, k.n, k.sigma[i]));
    }
}

// Random problems with a known answer: monic factors in x_0 and solutions of
// lower degree in x_0 determine each other, so the solver must find them.
TEST(DenseDiophantine, RecoversPlantedSolutions) {
    std::mt19937_64 rng(2024);
    const FiniteField field = gf(2147483647);
    // Each drawn monomial has x0 degree at most deg0 and other exponents below max_exp. Its
    // coefficient is a random 62-bit integer taken into the field.
    auto random_poly = [&](std::uint64_t n, int terms, std::uint64_t deg0, std::uint64_t max_exp) {
        FPolynomial p(field, n);
        for (int t = 0; t < terms; ++t) {
            ExponentVector e(n, 0);
            e[0] = rng() % (deg0 + 1);
            for (std::uint64_t v = 1; v < n; ++v) e[v] = rng() % max_exp;
            p.append_monomial(field.element(Integer(rng() >> 2)), e);
        }
        return p;
    };
    for (int trial = 0; trial < 12; ++trial) {
        // Over 12 trials, trial % 3 and trial % 4 run through all twelve pairs, since 3 and 4 are
        // coprime. Every variable count from 2 to 4 therefore meets every factor count from 1 to
        // 4.
        const std::uint64_t n = 2 + trial % 3;
        const std::size_t r = 1 + trial % 4;
        std::vector<FPolynomial> f, planted;
        for (std::size_t i = 0; i < r; ++i) {
            const std::uint64_t deg = 1 + rng() % 3;
            // The random terms stay below x0^deg, so setting that term to one makes f_i monic in
            // x0. Each planted answer stays below deg in x0, which ties it to a single solution.
            FPolynomial fi = random_poly(n, 4, deg - 1, 3);
            ExponentVector top(n, 0);
            top[0] = deg;
            fi.set_term(top, field.one());
            f.push_back(fi);
            planted.push_back(random_poly(n, 3, deg - 1, 3));
        }
        const FPolynomial c = combine(f, planted);
        // x0's coordinate is zero, and the other variables take random field values.
        std::vector<FiniteFieldElement> pt{field.zero()};
        for (std::uint64_t v = 1; v < n; ++v) pt.push_back(field.element(Integer(rng() >> 2)));
        auto sigma = diophantine<FiniteField>(f, c, pt, n);
        ASSERT_TRUE(sigma) << "trial " << trial;
        // Since the solution with these degree bounds is the only one, the check compares exactly.
        EXPECT_EQ(*sigma, planted) << "trial " << trial;
    }
}

// Factors of high degree in x_0 with leading coefficients other than 1: the
// bottom's answers come from rows x_0^e s_i mod f_i at degree 100 and from a
// product and a division at degree 300 (the rows would be too many); both
// must give the planted solutions.
TEST(DenseDiophantine, HighDegreeInX0BothBottomRoutes) {
    std::mt19937_64 rng(77);
    const FiniteField field = gf(1000003);
    for (const std::uint64_t deg : {100, 300}) {
        SCOPED_TRACE(deg);
        // Every power of x0 up to d gets a coefficient from 1 to 1000002, never zero mod p. Powers
        // divisible by 7, x0^0 included, also carry x1^with_x1.
        auto dense_in_x0 = [&](std::uint64_t d, std::uint64_t with_x1) {
            FPolynomial p(field, 2);
            for (std::uint64_t e = 0; e <= d; ++e) {
                p.set_term(ExponentVector{e, e % 7 == 0 ? with_x1 : 0}, field.element(Integer(1 + rng() % 1000002)));
            }
            return p;
        };
        // Adding x0*x1 + x1^2 puts x1 into f_0 without raising its x0 degree, since deg is at
        // least 100.
        std::vector<FPolynomial> f{dense_in_x0(deg, 0), dense_in_x0(deg - 1, 0)};
        f[0] = f[0].add(fp(field, 2, "x0*x1 + x1^2"));
        // Each planted answer sits one degree below its factor in x0: deg - 1 and deg - 2.
        std::vector<FPolynomial> planted{dense_in_x0(deg - 1, 2), dense_in_x0(deg - 2, 1)};
        const FPolynomial c = combine(f, planted);
        auto sigma = diophantine<FiniteField>(f, c, point(field, {0, 12345}), 2);
        ASSERT_TRUE(sigma);
        EXPECT_EQ(*sigma, planted);
    }
}

TEST(DenseDiophantine, CallerErrorsPanic) {
    const FiniteField field = gf(7);
    const std::vector<FPolynomial> f{fp(field, 3, "x0 + x2"), fp(field, 3, "x0 + 1")};
    const FPolynomial c = fp(field, 3, "x2");
    const auto pt = point(field, {0, 1, 2});
    // Three calls each break one argument: no factors, zero variables, and a point shorter than
    // the variable count. All three must panic.
    EXPECT_THROW(diophantine<FiniteField>(std::vector<FPolynomial>{}, c, pt, 3), zelk_core::Panic);
    EXPECT_THROW(diophantine<FiniteField>(f, c, pt, 0), zelk_core::Panic);
    EXPECT_THROW(diophantine<FiniteField>(f, c, point(field, {0, 1}), 3), zelk_core::Panic);
    // The same f, c and full point succeed, so each panic above comes from its single bad
    // argument.
    EXPECT_TRUE(diophantine<FiniteField>(f, c, pt, 3).has_value());
}

}  // namespace
}  // namespace zelk_poly::eez_test
