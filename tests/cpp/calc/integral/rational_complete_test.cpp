// Complete rational integration by real partial fractions and its helpers.
// Antiderivatives are checked by the numeric derivative check of the stage
// that uses them.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/rational_complete.hpp"

namespace {

namespace ks = zelk_calc::integral::kernel_subst;
using zelk_atom::Atom;
using zelk_atom::to_string;
using zelk_domain::domain::RationalDomain;
using zelk_domain::rational::Rational;

const std::vector<double> kPoints = {0.3, 0.7, 1.15, 1.9, -0.4, -1.3, 2.6, 0.05};

ks::QPoly dense(std::vector<Rational> c) { return ks::QPoly::from_coeffs(std::move(c), RationalDomain{}); }

bool has_call(Atom a, const char* name) {
    const std::string text = to_string(a);
    return text.find(std::string(name) + "(") != std::string::npos;
}

TEST(RationalComplete, IntegratesWithinTheLimits) {
    zelk_test::Store s;
    const struct {
        const char* g;
        const char* must;      // a call the result holds ("" for none)
        const char* must_not;  // a call it must not hold
    } cases[] = {
        {"(t^2 + 1)^-1", "atan", "log"},
        {"t^3*(t^2 + 1)^-1", "log", "atan"},
        {"(t^4 + 1)^-1", "atan", ""},                     // even quartic, negative discriminant
        {"(1 + t^2)*(t^4 + 1)^-1", "atan", ""},
        {"t^2*(t^4 + t^2 + 1)^-1", "atan", ""},
        {"(t^4 - 5*t^2 + 4)^-1", "log", "atan"},          // (t^2 - 4)(t^2 - 1)
        {"(3 + t^2)*(t^4 + 5*t^2 + 4)^-1", "atan", "log"},  // (t^2 + 4)(t^2 + 1)
        {"(t^4 + 2*t^2 + 1)^-1", "atan", ""},             // zero discriminant: partial fractions
        {"(t^4 - 3*t^2 + 1)^-1", "log", ""},              // 5 is no square: two quadratic factors
        {"(t^2 + 2)*((t - 1)^2*(t + 2)*(t^2 + t + 1))^-1", "log", ""},
        {"(2*t^2 + 3)^-1", "atan", ""},
        {"(t^7 + 3*t - 1)*((t - 3)^3*(t^2 + 1))^-1", "log", ""},
        {"t^12*(t^2 + 1)^-4", "atan", ""},  // degrees 12 and 8, the largest allowed
        {"(t + 5^-1)^-1*(t + 7^-1)^-1", "log", ""},
        {"t^3 + 2*t", "", "log"},
        {"t*(t - 1)^-3", "", "log"},
        {"(t^2 + t*3^-1 + 5^-1)^-1", "atan", ""},
        // Simple quartic factors in t^2: the even part by the closed form,
        // t times an even part through u = t^2.
        {"t*(t^4 + 1)^-1", "atan", "log"},
        {"(t^6 + 1)^-1", "atan", ""},
        {"(t^3 + 2*t + 1)*((t^4 + t^2 + 1)*(t - 3))^-1", "atan", ""},
        // Values near 1e-4 beside log terms near 1: the check must still find usable points.
        {"(-5 - t + 4*t^2 - 4*t^3 - 3*t^4 - 5*t^5 + 3*t^6 + 4*t^7)*"
         "((t + 6)^2*(t - 6)*(t + 5)*(t^2 - t + 5)*(t^2 + 2*t + 3))^-1",
         "atan", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.g);
        const Atom g = s.norm(c.g);
        const auto r = ks::integrate_rational_complete(s.atoms, g, "t");
        ASSERT_TRUE(r);
        EXPECT_FALSE(zelk_calc::integral::contains_integral(*r)) << to_string(*r);
        EXPECT_TRUE(ks::verify_derivative(g, *r, "t", kPoints)) << to_string(*r);
        if (*c.must != '\0') { EXPECT_TRUE(has_call(*r, c.must)) << to_string(*r); }
        if (*c.must_not != '\0') { EXPECT_FALSE(has_call(*r, c.must_not)) << to_string(*r); }
    }
}

TEST(RationalComplete, DeclinesOutsideItsLimits) {
    zelk_test::Store s;
    const char* cases[] = {
        "(t^4 - 4*t^2 + 1)^-1",                        // quartic in t^2 with real roots
        "(t^4 + 1)^-2",                                // quartic factor, not simple
        "(t^4 + t + 1)^-1",                            // irreducible quartic, not in t^2
        "(t^3 + 2)^-1",                                // irreducible cubic factor
        "(t^9 + 1)^-1",                                // denominator of degree 9
        "((t-1)*(t-2)*(t-3)*(t-4)*(t-5)*(t-6)*(t-7)*(t-8)*(t-9))^-1",
        "t^13*(t^2 + 1)^-1",                           // numerator of degree 13
        "sin(t)",
        "a*t",                                         // a second name
        "t^(1/2)",
        // The common denominator of the coefficients, 4294967311*4294967357, leaves 64 bits.
        "(t^2 + t*4294967311^-1 + 4294967357^-1)^-1",
    };
    for (const char* g : cases) {
        SCOPED_TRACE(g);
        EXPECT_FALSE(ks::integrate_rational_complete(s.atoms, s.norm(g), "t"));
    }
}

TEST(RationalComplete, PolynomialAndZero) {
    zelk_test::Store s;
    const auto zero = ks::integrate_rational_complete(s.atoms, s.norm("0"), "t");
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->is_num(0));
    const auto poly = ks::integrate_rational_complete(s.atoms, s.norm("3*t^2 + 1"), "t");
    ASSERT_TRUE(poly);
    EXPECT_EQ(s.norm(*poly), s.norm("t^3 + t"));
}

TEST(RationalComplete, EvenQuarticClosedForm) {
    zelk_test::Store s;
    const Atom T = s.atoms.var("t");
    // 1/(t^4 + 1): r = 1, s = k = 2^(1/2).
    const auto r = ks::even_quartic_atom(s.atoms, dense({1}), dense({1, 0, 0, 0, 1}), T);
    ASSERT_TRUE(r);
    EXPECT_TRUE(has_call(*r, "log") && has_call(*r, "atan"));
    EXPECT_NE(to_string(*r).find("2^(2^-1)"), std::string::npos) << to_string(*r);
    // 1/(t^4 - 5t^2 + 4): two logarithms, 1/3 over t^2 - 4 and -1/3 over t^2 - 1.
    const auto two = ks::even_quartic_atom(s.atoms, dense({1}), dense({4, 0, -5, 0, 1}), T);
    ASSERT_TRUE(two);
    const Atom want = s.norm(s.atoms.add({*ks::quadratic_reciprocal_atom(s.atoms, Rational(1, 3), Rational(-4), T),
                                          *ks::quadratic_reciprocal_atom(s.atoms, Rational(-1, 3), Rational(-1), T)}));
    EXPECT_EQ(*two, want);
    const struct {
        ks::QPoly num, den;
    } none[] = {
        {dense({1}), dense({1, 0, 2, 0, 1})},     // zero discriminant
        {dense({1}), dense({1, 0, -3, 0, 1})},    // positive, no square
        {dense({}), dense({1, 0, 0, 0, 1})},      // A = B = 0
        {dense({1}), dense({1, 0, 0, 0, 2})},     // not monic
        {dense({1, 0, 0, 1}), dense({1, 0, 0, 0, 1})},  // numerator too long
    };
    for (const auto& c : none) EXPECT_FALSE(ks::even_quartic_atom(s.atoms, c.num, c.den, T));
}

TEST(RationalComplete, QuadraticReciprocal) {
    zelk_test::Store s;
    const Atom T = s.atoms.var("t");
    EXPECT_TRUE(ks::quadratic_reciprocal_atom(s.atoms, Rational(0), Rational(3), T)->is_num(0));
    EXPECT_EQ(*ks::quadratic_reciprocal_atom(s.atoms, Rational(2), Rational(0), T), s.norm("-2*t^(-1)"));
    const struct {
        Rational c, u;
        const char* f;
    } cases[] = {
        {Rational(3, 2), Rational(2), "3/2*(t^2 + 2)^-1"},
        {Rational(3, 2), Rational(-2), "3/2*(t^2 - 2)^-1"},
        {Rational(-1), Rational(9, 4), "-1*(t^2 + 9/4)^-1"},
        {Rational(5), Rational(-1, 9), "5*(t^2 - 1/9)^-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        const auto F = ks::quadratic_reciprocal_atom(s.atoms, c.c, c.u, T);
        ASSERT_TRUE(F);
        EXPECT_TRUE(ks::verify_derivative(s.norm(c.f), *F, "t", kPoints)) << to_string(*F);
    }
}

TEST(RationalComplete, ExactRoots) {
    zelk_test::Store s;
    const Rational big = Rational(10).pow(20);
    const Rational top(std::int64_t(9223372036854775807));
    EXPECT_EQ(ks::sqrt_exact(Rational(9, 4)), Rational(3, 2));
    EXPECT_EQ(ks::sqrt_exact(Rational(0)), Rational(0));
    EXPECT_FALSE(ks::sqrt_exact(Rational(2)));
    EXPECT_FALSE(ks::sqrt_exact(Rational(-4)));
    EXPECT_FALSE(ks::sqrt_exact(big * big));
    EXPECT_EQ(ks::sqrt_exact(top * top), std::nullopt);  // the square leaves 64 bits
    EXPECT_EQ(ks::sqrt_exact(top * top / Rational(4)), std::nullopt);

    EXPECT_EQ(s.norm(*ks::sqrt_pos_atom(s.atoms, Rational(9, 4))), s.norm("3/2"));
    EXPECT_EQ(*ks::sqrt_pos_atom(s.atoms, Rational(2)), s.norm("2^(1/2)"));
    EXPECT_EQ(*ks::sqrt_pos_atom(s.atoms, Rational(1, 2)), s.norm("2^(1/2)*2^-1"));
    EXPECT_EQ(*ks::sqrt_pos_atom(s.atoms, Rational(3, 5)), s.norm("15^(1/2)*5^-1"));
    EXPECT_FALSE(ks::sqrt_pos_atom(s.atoms, Rational(-2)));
    // n*m = 3*(2^62 + 1) leaves 64 bits.
    EXPECT_FALSE(ks::sqrt_pos_atom(s.atoms, Rational(3, 4611686018427387905)));

    EXPECT_EQ(s.norm(*ks::const_atom(s.atoms, Rational(-6, 4))), s.norm("-3/2"));
    EXPECT_FALSE(ks::const_atom(s.atoms, big));
    EXPECT_FALSE(ks::const_atom(s.atoms, Rational(1) / big));
}

TEST(RationalComplete, PolynomialHelpers) {
    // (t^2 - 1)/(t^3 - t) reduces to 1/t.
    auto r = ks::reduce_pair(dense({-1, 0, 1}), dense({0, -1, 0, 1}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, dense({1}));
    EXPECT_EQ(r->second, dense({0, 1}));
    auto coprime = ks::reduce_pair(dense({1, 1}), dense({2, 0, 1}));
    ASSERT_TRUE(coprime);
    EXPECT_EQ(coprime->second, dense({2, 0, 1}));
    auto zero = ks::reduce_pair(dense({}), dense({0, 0, 1}));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->second, dense({0, 0, 1}));

    for (const auto& [c, even] : std::vector<std::pair<std::vector<Rational>, bool>>{
             {{}, true}, {{1}, true}, {{1, 0, 3}, true}, {{1, 0, 3, 0, 1}, true}, {{0, 1}, false}, {{1, 0, 0, 2}, false}})
        EXPECT_EQ(ks::is_even_poly(c), even);

    // t/(t + 1)^2 = 1/(t + 1) - 1/(t + 1)^2, the higher power first.
    std::vector<ks::Piece> pieces;
    ASSERT_TRUE(ks::push_power_pieces(dense({1, 1}), 2, dense({0, 1}), pieces));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].num, dense({-1}));
    EXPECT_EQ(pieces[0].den, dense({1, 2, 1}));
    EXPECT_EQ(pieces[1].num, dense({1}));
    EXPECT_EQ(pieces[1].den, dense({1, 1}));
    // A remainder divisible by f^k is no proper fraction.
    EXPECT_FALSE(ks::push_power_pieces(dense({1, 1}), 1, dense({0, 0, 1}), pieces));
}

TEST(RationalComplete, SparseToDense) {
    using zelk_poly::sparse::ExponentVector;
    auto poly = [](std::uint64_t n, std::vector<std::pair<ExponentVector, Rational>> terms) {
        return ks::QPolynomial::from_terms(n, std::move(terms));
    };
    auto d = ks::sparse_to_dense(poly(1, {{ExponentVector{12}, Rational(2)}, {ExponentVector{0}, Rational(1)}}));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->len(), 13u);
    EXPECT_FALSE(ks::sparse_to_dense(poly(1, {{ExponentVector{13}, Rational(1)}})));
    EXPECT_FALSE(ks::sparse_to_dense(poly(2, {{ExponentVector{1, 0}, Rational(1)}})));
}

}  // namespace
