// Primitive parts and the subresultant gcd: the scale and sign of the results
// are part of the contract, so the tables pin them exactly.
#include <gtest/gtest.h>

#include <random>

#include "core/error.hpp"
#include "dense_test_util.hpp"
#include "poly/core/gcd.hpp"

namespace zelk_poly::test {
namespace {

std::vector<Rational> q(std::initializer_list<std::pair<std::int64_t, std::int64_t>> c) {
    std::vector<Rational> v;
    for (auto [n, d] : c) v.emplace_back(n, d);
    return v;
}

TEST(PrimitivePart, KeepsTheSignOfTheDomainsFold) {
    struct Case { const char* name; Coeffs in, out; };
    const Case cases[] = {
        {"content -2 from the truncating fold", {-6, 4}, {3, -2}},
        {"content -2 again", {4, -6}, {-2, 3}},
        {"negative constant term", {-4, -2}, {2, 1}},
        {"positive", {4, 2}, {2, 1}},
        {"content -1 does not stop the scan", {-1, -1}, {1, 1}},
        {"content 1 stops the scan", {3, 1, 6}, {3, 1, 6}},
        {"zero", {}, {}},
        {"constant", {-7}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ints(zpoly(c.in).primitive_part()), c.out);
    }
    // over the rationals the content is the last nonzero coefficient before the fold reached one
    EXPECT_EQ(qpoly(Coeffs{4, 3, 6}).primitive_part(), qpoly(q({{2, 3}, {1, 2}, {1, 1}})));
    EXPECT_EQ(qpoly(Coeffs{1, 2, 3}).primitive_part(), qpoly(q({{1, 3}, {2, 3}, {1, 1}})));
    EXPECT_EQ(qpoly(Coeffs{1, 0, 3}).primitive_part(), qpoly(Coeffs{1, 0, 3}));
    EXPECT_EQ(qpoly(Coeffs{4, 1, 2}).primitive_part(), qpoly(Coeffs{4, 1, 2}));
    EXPECT_EQ(qpoly(std::vector<Rational>{Rational(-5, 3)}).primitive_part(), qpoly(Coeffs{1}));
    // over a prime field a non-constant polynomial comes back unchanged
    FiniteField f5 = gf(5);
    EXPECT_EQ(ints(fpoly(f5, {2, 2}).primitive_part()), Coeffs({2, 2}));
    EXPECT_EQ(ints(fpoly(f5, {3}).primitive_part()), Coeffs({1}));
    EXPECT_EQ(ints(fpoly(f5, {0, 0, 3}).primitive_part()), Coeffs({0, 0, 3}));
}

TEST(Gcd, IntegerResultsAreExactlyAsTheSequenceLeavesThem) {
    struct Case { const char* name; Coeffs a, b, g; };
    const Case cases[] = {
        {"both zero", {}, {}, {}},
        {"second zero", {-6, 4}, {}, {3, -2}},
        {"first zero", {}, {4, 2}, {2, 1}},
        {"zero and a constant", {}, {5}, {1}},
        {"a constant", {1, 2, 1}, {6}, {1}},
        {"two constants", {4}, {6}, {1}},
        {"contents are dropped", {2, 2}, {4, 4}, {1, 1}},
        {"order decides the sign", {-1, 0, 1}, {1, 0, -1}, {1, 0, -1}},
        {"order decides the sign, reversed", {1, 0, -1}, {-1, 0, 1}, {-1, 0, 1}},
        {"(2x-3)(x+1), (2x-3)(x-2)", {-3, -1, 2}, {6, -7, 2}, {3, -2}},
        {"(2x-3)(x-2), (2x-3)(x+1)", {6, -7, 2}, {-3, -1, 2}, {3, -2}},
        {"coprime", {1, 0, 1}, {-1, 1}, {1}},
        {"itself", {3, 1, 6}, {3, 1, 6}, {3, 1, 6}},
        {"degree drop of two", {1, 0, 0, 2, 0, 0, 0, 0, 0, 1}, {5, 0, 0, 1, 0, 0, 1}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ints(zpoly(c.a).gcd(zpoly(c.b))), c.g);
    }
}

// Entries uniform in [-spread, spread], the leading one nonzero.
ZPoly random_zpoly(std::mt19937_64& rng, int degree, int spread) {
    Coeffs c(degree + 1);
    for (auto& x : c) x = static_cast<std::int64_t>(rng() % (2 * spread + 1)) - spread;
    if (c.back() == 0) c.back() = 1;
    return zpoly(c);
}

// The integer gcd may skip the sequence when the heuristic gcd settles the
// result; it must agree with the sequence exactly, sign included. Coefficients
// of +-1 and 0 are where the primitive-part fold can flip the sign.
TEST(Gcd, IntegerShortcutAgreesWithTheSequence) {
    std::mt19937_64 rng(23);
    auto random_poly = [&](int degree, int spread) { return random_zpoly(rng, degree, spread); };
    for (int round = 0; round < 300; ++round) {
        const int spread = round % 3 == 0 ? 1 : (round % 3 == 1 ? 3 : 1000);
        ZPoly c = random_poly(1 + round % 4, spread);
        ZPoly a = random_poly(round % 5, spread) * c, b = random_poly(1 + round % 3, spread) * c;
        if (round % 7 == 0) b = c;  // one divides the other: the sequence ends at once
        if (round % 11 == 0) a = a.neg();
        SCOPED_TRACE(round);
        EXPECT_EQ(a.gcd(b), zelk_poly::gcd::subresultant_gcd(a, b));
        EXPECT_EQ(b.gcd(a), zelk_poly::gcd::subresultant_gcd(b, a));
    }
}

// A common factor with small coefficients: the fold of +-G meets +-1 early,
// so the heuristic's sign check cannot decide (as for about half of the
// random degree-2000 inputs with a degree-1000 factor, which then spent
// minutes in the integer sequence). A prime image of the sequence's last
// element settles them; the result must still be the sequence's own.
TEST(Gcd, IntegerShortcutSettlesTheSignByAPrimeImage) {
    std::mt19937_64 rng(5);
    auto random_poly = [&](int degree, int spread) { return random_zpoly(rng, degree, spread); };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        ZPoly g = random_poly(20 + round, 3), a = random_poly(25, 1000) * g, b = random_poly(22, 1000) * g;
        ZPoly r0 = a.primitive_part(), r1 = b.primitive_part();
        auto fast = zelk_poly::gcd::detail::gcd_shortcut(r0, r1);
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(*fast, zelk_poly::gcd::subresultant_gcd(a, b));
    }
}

TEST(Gcd, FieldResults) {
    EXPECT_EQ(qpoly(Coeffs{4, 1, 2}).gcd(qpoly(Coeffs{4, 1, 2})), qpoly(Coeffs{4, 1, 2}));
    // (x-1)(x+2)/3 and (x-1)(x-3): x - 1 made monic by the rational primitive part
    EXPECT_EQ(qpoly(q({{-2, 3}, {1, 3}, {1, 3}})).gcd(qpoly(Coeffs{3, -4, 1})), qpoly(Coeffs{-1, 1}));
    EXPECT_EQ(qpoly(Coeffs{}).gcd(qpoly(Coeffs{7})), qpoly(Coeffs{1}));
    FiniteField f5 = gf(5), f7 = gf(7);
    EXPECT_EQ(ints(fpoly(f5, {2, 2}).gcd(fpoly(f5, {-1, 0, 1}))), Coeffs({2, 2}));
    EXPECT_EQ(ints(fpoly(f7, {-2, 1, 1}).gcd(fpoly(f7, {3, -4, 1}))), Coeffs({5, 2}));
    EXPECT_EQ(ints(fpoly(f7, {}).gcd(fpoly(f7, {3}))), Coeffs({1}));
    EXPECT_EQ(fpoly(f7, {1, 1}).gcd(fpoly(f7, {3})).domain, f7);
}

TEST(Gcd, RecoversACommonFactorOfRandomPolynomials) {
    std::mt19937_64 rng(11);
    auto random_poly = [&](int degree) {
        Coeffs c(degree + 1);
        for (auto& x : c) x = static_cast<std::int64_t>(rng() % 41) - 20;
        c.back() = c.back() == 0 ? 1 : c.back();
        return c;
    };
    for (int round = 0; round < 8; ++round) {
        ZPoly a = zpoly(random_poly(6 + round)), b = zpoly(random_poly(5)), c = zpoly(random_poly(3 + round));
        if (a.gcd(b).degree() != 0) continue;
        ZPoly g = (a * c).gcd(b * c);
        ZPoly pc = c.primitive_part();
        EXPECT_TRUE(g == pc || g == pc.neg()) << round;
        // the same over GF(10007): the sequence's last element divides both
        FiniteField f = gf(10007);
        GFPoly fa = fpoly(f, ints(a * c)), fb = fpoly(f, ints(b * c));
        GFPoly fg = fa.gcd(fb);
        EXPECT_EQ(fg.degree(), c.degree());
        EXPECT_TRUE(fa.div_rem(fg)->second.is_zero());
        EXPECT_TRUE(fb.div_rem(fg)->second.is_zero());
    }
}

TEST(Gcd, OverAnExtension) {
    using K = AlgebraicExtension<RationalDomain>;
    using KPoly = DenseUnivariatePolynomial<K>;
    K k({Rational(-2), Rational(0), Rational(1)});  // sqrt 2
    auto lin = [&](std::int64_t c, std::int64_t a) {  // x - (c + a sqrt 2)
        return KPoly::from_coeffs({k.neg(k.element({Rational(c), Rational(a)})), k.one()}, k);
    };
    KPoly common = lin(0, 1);
    KPoly g = (common * lin(1, 0)).gcd(common * lin(3, 1));
    ASSERT_EQ(g.degree(), 1);
    EXPECT_TRUE(common.div_rem(g)->second.is_zero());
    EXPECT_TRUE(g.div_rem(common)->second.is_zero());

    // With a reducible minimal polynomial a leading coefficient can lack an
    // inverse: a UserError, never a crash or a silent wrong answer.
    K bad({Rational(-1), Rational(0), Rational(1)});
    KPoly f = KPoly::from_coeffs({bad.one(), bad.zero(), bad.element({Rational(-1), Rational(1)})}, bad);
    KPoly h = KPoly::from_coeffs({bad.one(), bad.element({Rational(-1), Rational(1)})}, bad);
    try {
        (void)f.gcd(h);
        ADD_FAILURE() << "expected a UserError";
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "leading coefficient is not invertible modulo the minimal polynomial");
    }
}

}  // namespace
}  // namespace zelk_poly::test
