// The word engine of the GF(p) lift and the dense Diophantine solver answers
// exactly as the generic code: the same factors, corrections and verdicts,
// also where the lift is bound to fail or the equation has no exact solution.
#include <gtest/gtest.h>

#include <random>

#include "../sparse/eez_test_util.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/factor/eez/lift.hpp"
#include "poly/factor/eez/word_lift.hpp"

namespace zelk_poly::eez_test {
namespace {

using namespace zelk_poly::factor::eez;

FPolynomial random_poly(const FiniteField& field, std::mt19937_64& rng, std::uint64_t n, std::uint64_t live,
                        std::uint64_t deg0, int terms, bool monic_top) {
    FPolynomial p(field, n);
    for (int t = 0; t < terms; ++t) {
        ExponentVector e(n, 0);
        e[0] = t == 0 ? deg0 : rng() % (deg0 + 1);
        for (std::uint64_t v = 1; v < live; ++v) e[v] = rng() % 3;
        if (t == 0 && monic_top) std::fill(e.begin() + 1, e.end(), 0);
        p.append_monomial(field.element(Integer(static_cast<std::int64_t>(rng() % 1000))), e);
    }
    p.append_monomial(field.element(Integer(1 + static_cast<std::int64_t>(rng() % 50))), ExponentVector(n, 0));
    return p;
}

std::vector<FiniteFieldElement> random_point(const FiniteField& field, std::mt19937_64& rng, std::uint64_t n) {
    std::vector<FiniteFieldElement> at{field.zero()};
    for (std::uint64_t v = 1; v < n; ++v) at.push_back(field.element(Integer(static_cast<std::int64_t>(rng() % 97))));
    return at;
}

// Products of random factors lifted from their images, with the true leading
// coefficients, a wrong one, or a disturbed f; small primes make shared
// image factors and vanishing coefficients common.
TEST(WordLift, AnswersAsTheGenericLift) {
    std::mt19937_64 rng(2718);
    int lifted_ok = 0, missed = 0;
    for (int trial = 0; trial < 90; ++trial) {
        SCOPED_TRACE(trial);
        const FiniteField field = gf(trial % 3 == 0 ? 7 : trial % 3 == 1 ? 43 : 2147483647);
        const std::uint64_t n = 2 + trial % 4;
        const std::size_t r = 1 + trial % 4;
        std::vector<FPolynomial> factors, lcs;
        FPolynomial f = one_mpoly(field, n);
        for (std::size_t i = 0; i < r; ++i) {
            FPolynomial u = random_poly(field, rng, n, n, 1 + rng() % 3, 3, false);
            if (u.degree_in(0) == 0) u = u.add(fp(field, n, "x0"));
            factors.push_back(u);
            lcs.push_back(u.leading_coeff_in());
            f = f.mul(u);
        }
        const int twist = trial % 5;
        if (twist == 3) lcs[0] = lcs[0].mul(fp(field, n, "x1 + 1"));
        if (twist == 4) f = f.add(random_poly(field, rng, n, n, 1, 2, false));
        const auto at = random_point(field, rng, n);
        std::vector<FPolynomial> images;
        for (FPolynomial u : factors) {
            for (std::size_t j = n; j-- > 1;) u = u.eval_keep(j, at[j]);
            images.push_back(u);
        }
        // Unasked, a lift that misses would run on with growing factors: it
        // runs only where asking found no miss.
        bool missed_here = false;
        for (const bool ask : {true, false}) {
            if (!ask && missed_here) break;
            bool generic_misses = false;
            auto generic = detail::lift_imposed_generic(f, at, images, lcs, ask ? &generic_misses : nullptr);
            auto word = word::lift_imposed(f, at, images, lcs, ask);
            ASSERT_TRUE(word.has_value());
            EXPECT_EQ(word->misses, generic_misses);
            ASSERT_EQ(word->lifted.has_value(), generic.has_value());
            if (generic) { EXPECT_EQ(*word->lifted, *generic); }
            if (ask) {
                lifted_ok += generic.has_value();
                missed += generic_misses;
                missed_here = generic_misses;
            }
        }
    }
    // The table reaches both verdicts.
    EXPECT_GT(lifted_ok, 10);
    EXPECT_GT(missed, 10);
}

// Right-hand sides sum sigma_i B_i, in three variables also one with a term
// added so that no exact solution exists: the truncated corrections must
// still agree term for term, and a shared image factor must fail both.
TEST(WordLift, AnswersAsTheGenericDiophantine) {
    std::mt19937_64 rng(1618);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const FiniteField field = gf(trial % 2 == 0 ? 5 : 101);
        const std::uint64_t n = 3 + trial % 3;
        const std::uint64_t k = 2 + trial % (n - 1);
        const std::size_t r = 1 + trial % 3;
        std::vector<FPolynomial> f;
        for (std::size_t i = 0; i < r; ++i) f.push_back(random_poly(field, rng, n, k, 1 + rng() % 3, 3, true));
        FPolynomial c(field, n);
        for (std::size_t i = 0; i < r; ++i) {
            FPolynomial b = one_mpoly(field, n);
            for (std::size_t j = 0; j < r; ++j) {
                if (j != i) b = b.mul(f[j]);
            }
            const std::uint64_t top = f[i].degree_in(0);
            c = c.add(random_poly(field, rng, n, k, top == 0 ? 0 : top - 1, 3, false).mul(b));
        }
        if (n == 3) c = c.add(random_poly(field, rng, n, k, 1, 2, false));
        const auto at = random_point(field, rng, n);
        auto generic = detail::diophantine_generic(f, c, at, k);
        auto word = word::diophantine(f, c, at, k);
        ASSERT_TRUE(word.has_value());
        ASSERT_EQ(word->has_value(), generic.has_value());
        if (generic) { EXPECT_EQ(**word, *generic); }
    }
}

// What the packing cannot hold goes to the same kernel on exponent vectors,
// which lifts it: a prime past a word, more variables than a word has fields.
TEST(WordLift, DeclinesWhatItCannotPackAndTheVectorsLiftIt) {
    const FiniteField field = gf(101);
    // 2^64 - 59, a prime past the word field.
    const FiniteField big = FiniteField(Integer(std::uint64_t{18446744073709551557ull}));
    const std::vector<FPolynomial> images{fp(field, 2, "x0 + 1"), fp(field, 2, "x0 - 1")};
    const std::vector<FPolynomial> lcs{fp(field, 2, "1"), fp(field, 2, "1")};
    // 32 bits a variable: x1^(2^31) does not fit.
    FPolynomial f = fp(field, 2, "x0^2 - 1");
    f.append_monomial(field.one(), ExponentVector{0, std::uint64_t{1} << 31});
    EXPECT_FALSE(word::lift_imposed(f, point(field, {0, 1}), images, lcs, true));

    const std::vector<FPolynomial> big_images{fp(big, 2, "x0 + 1"), fp(big, 2, "x0 - 1")};
    const std::vector<FPolynomial> big_lcs{fp(big, 2, "1"), fp(big, 2, "1")};
    const FPolynomial big_f = fp(big, 2, "x0^2 - x1^2");
    EXPECT_FALSE(word::lift_imposed(big_f, point(big, {0, 1}), big_images, big_lcs, true));
    bool misses = false;
    auto lifted = eez_lift_imposed<FiniteField>(big_f, point(big, {0, 1}), big_images, big_lcs, &misses);
    ASSERT_TRUE(lifted.has_value());
    EXPECT_FALSE(misses);
    EXPECT_EQ(*lifted, (std::vector<FPolynomial>{fp(big, 2, "x0 + x1"), fp(big, 2, "x0 - x1")}));

    // 18 variables: (x0 + x1 x17 + x9)(2 x0 - x17^2 + 3) at x_j = j.
    const std::uint64_t n = 18;
    const FPolynomial u = fp(field, n, "x0 + x1*x17 + x9");
    const FPolynomial w = fp(field, n, "2*x0 - x17^2 + 3");
    std::vector<FiniteFieldElement> at;
    for (std::uint64_t j = 0; j < n; ++j) at.push_back(field.element(Integer(j)));
    std::vector<FPolynomial> wide_images;
    for (FPolynomial g : {u, w}) {
        for (std::size_t j = n; j-- > 1;) g = g.eval_keep(j, at[j]);
        wide_images.push_back(g);
    }
    const std::vector<FPolynomial> wide_lcs{fp(field, n, "1"), fp(field, n, "2")};
    EXPECT_FALSE(word::lift_imposed(u.mul(w), at, wide_images, wide_lcs, true));
    auto wide = eez_lift_imposed<FiniteField>(u.mul(w), at, wide_images, wide_lcs, &misses);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, (std::vector<FPolynomial>{u, w}));
}

// Lifts through four to six variables at points with every coordinate
// nonzero, on packed words, on exponent vectors over the same prime and over
// a prime past a word: each must give back the true factors (the lift is
// unique once the leading coefficients are fixed), so the solver grown one
// variable at a time and the bottom's rows of x_0^e s_i mod f_i answer as a
// solve made afresh. A wrong leading coefficient must miss on every route.
TEST(WordLift, ManyNonzeroCoordinatesLiftToTheTrueFactors) {
    struct Case {
        const char* name;
        std::uint64_t n;
        std::vector<const char*> factors;
        std::vector<std::int64_t> point;
        const char* wrong_lc;  // replaces factor 0's leading coefficient, or null
    };
    const Case cases[] = {
        {"two sparse factors, 4 vars", 4, {"x1*x0^2 + x2*x3 + 5", "x0 + x1^2*x3 - 2*x2 + 1"}, {0, 3, -2, 7}, nullptr},
        {"three factors, 5 vars", 5,
         {"x0^2 + x1*x4 - 3", "2*x0 + x2^2*x3 + x4", "x3*x0 + x1*x2 - x4^2 + 9"}, {0, 2, 5, -3, 4}, nullptr},
        {"dense-ish, 6 vars", 6,
         {"x0^2*x5 + x1*x2*x0 + x3^2 - x4 + 1", "x0*x2 + x1 + x3*x4*x5 + x5^2 - 7"}, {0, 1, 2, 3, 4, 5}, nullptr},
        {"Vandermonde-like, 5 vars", 5, {"x0 - x1", "x0 - x2", "x0 - x3", "x0 - x4", "x1*x2 + x3*x4 + 1"},
         {0, 6, -11, 2, 13}, nullptr},
        // Nothing to solve at x2: the solver of x1 grows by two variables.
        {"x2 absent, 5 vars", 5, {"x1*x0^2 + x3*x4 + 5", "x0 + x1^2*x3 - 2*x4 + 1"}, {0, 3, -2, 7, 4}, nullptr},
        // At x2 = 3 the first factor is x0 + x1 + 1: its images' degree in
        // x1 is below its own, and the corrections must still reach x1^2.
        {"degree in x1 drops at the point", 3, {"x0 + x1^2*x2 - 3*x1^2 + x1 + 1", "x0 + x1*x2 + 2"}, {0, 5, 3},
         nullptr},
        {"degree drops in two variables, 4 vars", 4,
         {"x1*x0^2 + x2^2*x3*x1 + 2*x2^2*x1 + x3 - 4", "x0 + x1*x2*x3^2 - 4*x1*x2 + 3*x2 + 1"}, {0, 2, 5, -2}, nullptr},
        // The corrections' terms are guessed from the factors at the point
        // (where the dense solver would make many solves): at x4 = 0, and
        // where a term cancels at x4 = 5, they are not there, and the dense
        // solver must take over.
        {"zero coordinate hides the terms of x4", 5,
         {"x0^2 + x1^2*x4 + x2^2*x3 + x4 + 1", "x0 + x4^2*x1 + x2*x3^2 - x3 + 2"}, {0, 3, 2, 5, 0}, nullptr},
        {"a term cancels at the point", 5, {"x0^2 + x1*x4 - 5*x1 + x2^2*x3 + 1", "x0 + x1*x2 + x3^2*x2 + 3"},
         {0, 2, 7, 3, 5}, nullptr},
        {"wrong leading coefficient, 5 vars", 5,
         {"x1*x0^2 + x2*x3 + 5", "x0 + x1^2*x3 - 2*x2 + x4"}, {0, 3, -2, 7, 5}, "x1 + x4"},
    };
    // 2^64 - 59, past the packing's word field.
    const FiniteField big = FiniteField(Integer(std::uint64_t{18446744073709551557ull}));
    for (const Case& c : cases) {
        for (const FiniteField& field : {gf(2147483647), gf(1000003), big}) {
            SCOPED_TRACE(std::string(c.name) + " mod " + field.characteristic().to_string());
            std::vector<FiniteFieldElement> at;
            for (std::int64_t v : c.point) at.push_back(field.element(Integer(v)));
            std::vector<FPolynomial> factors, images, lcs;
            FPolynomial f = one_mpoly(field, c.n);
            for (const char* t : c.factors) {
                factors.push_back(fp(field, c.n, t));
                f = f.mul(factors.back());
                lcs.push_back(factors.back().leading_coeff_in());
                FPolynomial g = factors.back();
                for (std::size_t j = c.n; j-- > 1;) g = g.eval_keep(j, at[j]);
                images.push_back(g);
            }
            if (c.wrong_lc) lcs[0] = fp(field, c.n, c.wrong_lc);
            bool misses = false;
            auto generic = detail::lift_imposed_generic(f, at, images, lcs, &misses);
            EXPECT_EQ(misses, c.wrong_lc != nullptr);
            EXPECT_EQ(generic.has_value(), c.wrong_lc == nullptr);
            if (generic) { EXPECT_EQ(*generic, factors); }
            auto word = word::lift_imposed(f, at, images, lcs, true);
            ASSERT_EQ(word.has_value(), field.word_field() != nullptr);
            if (!word) continue;
            EXPECT_EQ(word->misses, c.wrong_lc != nullptr);
            EXPECT_EQ(word->lifted.has_value(), c.wrong_lc == nullptr);
            if (word->lifted) { EXPECT_EQ(*word->lifted, factors); }
        }
    }
}

// The dense solver takes only x_0 .. x_{k-1}: a polynomial with x_k is a
// caller's error, on every form of the kernel.
TEST(WordLift, DiophantineWithAVariablePastKPanics) {
    const FiniteField field = gf(101);
    const FiniteField big = FiniteField(Integer(std::uint64_t{18446744073709551557ull}));
    for (const FiniteField& k : {field, big}) {
        EXPECT_THROW(diophantine<FiniteField>(std::vector<FPolynomial>{fp(k, 3, "x0 + x2"), fp(k, 3, "x0 + 2")},
                                              fp(k, 3, "x1"), point(k, {0, 1, 2}), 2),
                     zelk_core::Panic);
    }
}

}  // namespace
}  // namespace zelk_poly::eez_test

namespace zelk_poly::eez_test {
namespace {

using namespace zelk_poly::factor::eez;

// The check may only call a distribution's lift a miss when the lift itself
// misses: on random products with their true leading coefficients (never a
// miss) and with two factors' coefficients swapped (values at the point
// kept, product kept), against the lift.
TEST(LiftCheck, CallsAMissOnlyWhereTheLiftMisses) {
    std::mt19937_64 rng(3141);
    const FiniteField field = gf(2147483647);
    int caught = 0, swapped = 0;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        const std::uint64_t n = 3 + trial % 3;
        const std::size_t r = 2 + trial % 3;
        std::vector<FPolynomial> factors, lcs;
        FPolynomial f = one_mpoly(field, n);
        for (std::size_t i = 0; i < r; ++i) {
            FPolynomial lc = random_poly(field, rng, n, n, 0, 2, false);
            FPolynomial u = random_poly(field, rng, n, n, 1 + rng() % 2, 3, false);
            const std::uint64_t top = u.degree_in(0) + 1;
            for (const auto& [e, c] : lc.terms()) {
                ExponentVector m = e;
                m[0] = top;
                u.append_monomial(c, m);
            }
            factors.push_back(u);
            lcs.push_back(u.leading_coeff_in());
            f = f.mul(u);
        }
        const auto at = random_point(field, rng, n);
        std::vector<FPolynomial> images;
        for (FPolynomial u : factors) {
            for (std::size_t j = n; j-- > 1;) u = u.eval_keep(j, at[j]);
            images.push_back(u);
        }
        auto check = word::LiftCheck::make(f, at, images);
        ASSERT_TRUE(check.has_value());
        ASSERT_TRUE(check->made_from(images));
        EXPECT_FALSE(check->misses(lcs));
        auto value = [&](const FPolynomial& g) {
            FPolynomial h = g;
            for (std::size_t j = n; j-- > 1;) h = h.eval_keep(j, at[j]);
            return h.is_zero() ? field.zero() : h.terms().begin()->second;
        };
        const FiniteFieldElement v0 = value(lcs[0]), v1 = value(lcs[1]);
        if (field.is_zero(v0) || field.is_zero(v1)) continue;
        std::vector<FPolynomial> wrong = lcs;
        wrong[0] = lcs[1].mul_scalar(*field.div(v0, v1));
        wrong[1] = lcs[0].mul_scalar(*field.div(v1, v0));
        ++swapped;
        bool misses = false;
        auto lifted = eez_lift_imposed<FiniteField>(f, at, images, wrong, &misses);
        if (check->misses(wrong)) {
            EXPECT_TRUE(misses);
            ++caught;
        }
        if (!misses) { EXPECT_TRUE(lifted.has_value()); }
    }
    // The table reaches the check's verdict.
    EXPECT_GT(caught, 10);
    EXPECT_GT(swapped, caught - 1);
}

}  // namespace
}  // namespace zelk_poly::eez_test
