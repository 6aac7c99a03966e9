// The elliptic integrator and its coefficient arithmetic: exact values of
// the symbolic coefficients, polynomial division over them, the Legendre-form
// answers in closed form, and the declines, overflow included. Answers are
// differentiated back numerically in the Python oracle.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "calc/integral/elliptic.hpp"
#include "calc/terms/collect.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace el = zelk_calc::integral::elliptic;
using el::Coeff;
using el::Poly;
using el::Q;

const Symbol kX = Symbol::intern("x");

Q q(std::int64_t n, std::int64_t d = 1) { return *Q::make(n, d); }

// The value of an x-free text.
Coeff val(zelk_test::Store& s, const char* text) { return el::coeff_of(s.norm(text)); }

// Coefficients of a polynomial in x, each an x-free text.
Poly poly(zelk_test::Store& s, std::initializer_list<const char*> cs) {
    Poly p;
    for (const char* c : cs) p.push_back(val(s, c));
    return el::poly_trim(p);
}

// a and b have the same value once collected.
bool same_value(zelk_test::Store& s, Atom a, Atom b) {
    auto& A = s.atoms;
    return zelk_calc::terms::collect_terms(A, s.norm(A.add({a, A.mul({A.num(-1), b})}))).is_num(0);
}

std::string text(zelk_test::Store& s, const Coeff& c) {
    auto a = el::coeff_to_atom(s.atoms, c);
    return a ? s.norm(*a).to_string() : "<out of range>";
}

std::string text(zelk_test::Store& s, const Poly& p) {
    auto a = el::poly_to_atom(s.atoms, p, kX);
    return a ? s.norm(*a).to_string() : "<out of range>";
}

TEST(EllipticCoeff, SumsProductsAndReciprocals) {
    zelk_test::Store s;
    const Coeff a = val(s, "3*a + b^2 - 7");
    auto zero = Coeff::add(a, a.neg());
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->is_zero());

    // 2*k times (1/2)*k^-1: the factor cancels and leaves the bare 1.
    auto one = Coeff::mul(val(s, "2*k"), val(s, "k^-1/2"));
    ASSERT_TRUE(one);
    EXPECT_TRUE(one->is_one());
    EXPECT_EQ(one->terms[0].key, "");

    // (a + b)^2 expands; terms stay sorted by key.
    auto sq = val(s, "a + b").pow(2);
    ASSERT_TRUE(sq);
    EXPECT_EQ(text(s, *sq), s.canon("a^2 + 2*a*b + b^2"));
    for (std::size_t i = 1; i < sq->terms.size(); ++i) EXPECT_LT(sq->terms[i - 1].key, sq->terms[i].key);

    // One term inverts exactly; several become one opaque factor.
    auto inv = el::coeff_recip(s.atoms, val(s, "3*a^2*b^-1/4"));
    ASSERT_TRUE(inv);
    EXPECT_EQ(text(s, *inv), s.canon("4*b*a^-2/3"));
    auto opaque = el::coeff_recip(s.atoms, val(s, "a + b"));
    ASSERT_TRUE(opaque);
    ASSERT_EQ(opaque->terms.size(), 1u);
    ASSERT_EQ(opaque->terms[0].factors.size(), 1u);
    EXPECT_EQ(opaque->terms[0].factors[0].exp, -1);
    EXPECT_FALSE(el::coeff_recip(s.atoms, Coeff{}));
    EXPECT_FALSE(val(s, "a").pow(9));
}

TEST(EllipticCoeff, ConversionOfAtoms) {
    zelk_test::Store s;
    struct Case {
        const char* atom;
        const char* value;  // printed normal form of coeff_to_atom
    };
    const Case kCases[] = {
        {"2*a + 3*a", "5*a"},
        {"(a + b)^-1", "(a + b)^-1"},
        {"(2*a)^-1", "a^-1/2"},
        {"a^9", "a^9"},
        {"(a*b)^2*b^-2", "a^2"},
        {"sin(a)*3", "3*sin(a)"},
        {"0*a", "0"},
        {"3*a^2*b/4", "3*4^-1*a^2*b"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.atom);
        EXPECT_EQ(text(s, val(s, c.atom)), s.canon(c.value));
    }
    // (a + b)^-1 and a^9 are single opaque factors.
    const Coeff ab = val(s, "(a + b)^-1");
    ASSERT_EQ(ab.terms.size(), 1u);
    ASSERT_EQ(ab.terms[0].factors.size(), 1u);
    EXPECT_EQ(ab.terms[0].factors[0].exp, -1);
    EXPECT_TRUE(ab.terms[0].factors[0].atom.is_add());
    const Coeff a9 = val(s, "a^9");
    ASSERT_EQ(a9.terms[0].factors.size(), 1u);
    EXPECT_EQ(a9.terms[0].factors[0].exp, 1);

    // With no budget left the atom is kept whole.
    const Atom sum = s.norm("2*a + 3*a");
    const Coeff whole = el::coeff_of(sum, 0);
    ASSERT_EQ(whole.terms.size(), 1u);
    EXPECT_TRUE(whole.terms[0].factors[0].atom.same(sum));
    // Three units: the sum and its first term, whose factors are then opaque.
    EXPECT_EQ(el::coeff_of(sum, 3).terms.size(), 2u);
}

TEST(EllipticCoeff, OverflowFailsInsteadOfWrapping) {
    zelk_test::Store s;
    const Coeff big = Coeff::of(*Q::make(zelk_calc::terms::i128{1} << 100, 1));
    EXPECT_FALSE(Coeff::mul(big, big));
    const Coeff top = Coeff::of(*Q::make(~(zelk_calc::terms::u128{1} << 127) >> 0, 1));
    EXPECT_FALSE(Coeff::add(top, top));
    // A value outside the 64-bit range has no atom.
    EXPECT_FALSE(el::coeff_to_atom(s.atoms, Coeff::of(*Q::make(zelk_calc::terms::i128{1} << 70, 3))));
    EXPECT_FALSE(el::coeff_to_atom(s.atoms, Coeff::of(*Q::make(1, zelk_calc::terms::i128{1} << 64))));
    // coeff_of keeps an overflowing product as one opaque factor.
    const Atom p = s.norm("9223372036854775807*9223372036854775807*9223372036854775807");
    const Coeff c = el::coeff_of(p);
    ASSERT_EQ(c.terms.size(), 1u);
    ASSERT_EQ(c.terms[0].factors.size(), 1u);
    EXPECT_TRUE(c.terms[0].factors[0].atom.same(p));
}

TEST(EllipticCoeff, ProductTermCap) {
    zelk_test::Store s;
    std::string a = "a0", b = "b0";
    for (int i = 1; i < 23; ++i) {
        a += " + a" + std::to_string(i);
        b += " + b" + std::to_string(i);
    }
    EXPECT_TRUE(Coeff::mul(val(s, a.c_str()), val(s, "b0 + b1")));  // 46 terms
    EXPECT_FALSE(Coeff::mul(val(s, a.c_str()), val(s, b.c_str())));  // 529 > 512
}

TEST(EllipticPoly, DivisionAndFractions) {
    zelk_test::Store s;
    auto d = el::poly_divmod(s.atoms, poly(s, {"-1", "0", "1"}), poly(s, {"-1", "1"}));
    ASSERT_TRUE(d);
    EXPECT_EQ(text(s, d->first), s.canon("x + 1"));
    EXPECT_TRUE(d->second.empty());
    EXPECT_FALSE(el::poly_divmod(s.atoms, poly(s, {"1", "1"}), Poly{}));

    // (x^2 - 1)/(x + 2) does not divide: the fraction stays as it is.
    auto r = el::rat_reduce(s.atoms, poly(s, {"-1", "0", "1"}), poly(s, {"2", "1"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(text(s, r->num), s.canon("x^2 - 1"));
    EXPECT_EQ(text(s, r->den), s.canon("x + 2"));

    // A leading coefficient a + b is inverted as the factor (a + b)^-1.
    auto e = el::poly_divmod(s.atoms, poly(s, {"0", "0", "1"}), poly(s, {"1", "a + b"}));
    ASSERT_TRUE(e);
    EXPECT_EQ(text(s, e->first), s.canon("(a + b)^-1*x - (a + b)^-2"));
    EXPECT_EQ(text(s, e->second), s.canon("(a + b)^-2"));

    // Rat::powi: x/(x + 1) to -2, and the exponent cap.
    const el::Rat xr{poly(s, {"0", "1"}), poly(s, {"1", "1"})};
    auto p = el::Rat::powi(xr, -2);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(s, p->num), s.canon("x^2 + 2*x + 1"));
    EXPECT_EQ(text(s, p->den), s.canon("x^2"));
    EXPECT_FALSE(el::Rat::powi(xr, 25));
    EXPECT_TRUE(el::Rat::powi(xr, 24));
}

TEST(EllipticHermite, EvenQuarticReduction) {
    zelk_test::Store s;
    // W = 1 - 3x^2 + 2x^4, r = 1: G = 5x - 6x^3, h = -4 + 6x^2.
    const Poly w = poly(s, {"1", "0", "-3", "0", "2"});
    auto gh = el::hermite_even(s.atoms, w, poly(s, {"1"}));
    ASSERT_TRUE(gh);
    EXPECT_EQ(text(s, gh->first), s.canon("5*x - 6*x^3"));
    EXPECT_EQ(text(s, gh->second), s.canon("-4 + 6*x^2"));
    auto zero = el::hermite_even(s.atoms, w, Poly{});
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->first.empty() && zero->second.empty());
    // m = 1 (w0 = w4) has no reduction.
    EXPECT_FALSE(el::hermite_even(s.atoms, poly(s, {"1", "0", "-2", "0", "1"}), poly(s, {"1"})));

}

// p' as a polynomial.
Poly derivative(const Poly& p) {
    Poly d;
    for (std::size_t i = 1; i < p.size(); ++i) d.push_back(*Coeff::mul(p[i], Coeff::of(q(static_cast<std::int64_t>(i)))));
    return el::poly_trim(d);
}

Poly scaled(const Poly& p, Q c) {
    Poly r;
    for (const Coeff& a : p) r.push_back(*Coeff::mul(a, Coeff::of(c)));
    return el::poly_trim(r);
}

TEST(EllipticHermite, SatisfiesTheReductionIdentity) {
    // r = G'W - GW'/2 + hW, odd and even remainders, on several even quartics.
    zelk_test::Store s;
    const std::vector<Poly> ws = {poly(s, {"1", "0", "-3", "0", "2"}), poly(s, {"1", "0", "-4", "0", "3"}),
                                  poly(s, {"4", "0", "-5", "0", "1"}), poly(s, {"-2", "0", "7/2", "0", "-3/2"})};
    const std::vector<Poly> rs = {poly(s, {"1"}), poly(s, {"0", "1"}), poly(s, {"2", "3", "7", "5"}),
                                  poly(s, {"0", "0", "-1/3", "0"}), poly(s, {"0", "0", "0", "1"})};
    for (const Poly& w : ws) {
        for (const Poly& r : rs) {
            SCOPED_TRACE(text(s, w) + " | " + text(s, r));
            auto gh = el::hermite_even(s.atoms, w, r);
            ASSERT_TRUE(gh);
            EXPECT_LE(gh->first.size(), 4u);
            const Poly& G = gh->first;
            const Poly& h = gh->second;
            EXPECT_TRUE(h.size() < 2 || h[1].is_zero());
            Poly lhs = *el::poly_mul(derivative(G), w);
            lhs = *el::poly_add(lhs, scaled(*el::poly_mul(G, derivative(w)), q(-1, 2)));
            lhs = *el::poly_add(lhs, *el::poly_mul(h, w));
            EXPECT_EQ(text(s, lhs), text(s, r));
        }
    }
}

TEST(EllipticStage, LegendreFormAnswers) {
    struct Case {
        const char* f;
        const char* want;
    };
    const Case kCases[] = {
        {"1/sqrt((1 - x^2)*(1 - 2*x^2))", "EllipticF(asin(x), 2)"},
        {"x^2/sqrt((1 - x^2)*(1 - 2*x^2))", "EllipticF(asin(x), 2)/2 - EllipticE(asin(x), 2)/2"},
        {"((1 - x^2)*(1 - 2*x^2))^(-3/2)",
         "(5*x - 6*x^3)*(1 - 3*x^2 + 2*x^4)^(-1/2) - EllipticF(asin(x), 2) - 3*EllipticE(asin(x), 2)"},
        {"1/sqrt((1 - x^2)*(1 - k*x^2))", "EllipticF(asin(x), k)"},
        {"1/sqrt(4*(1 - x^2)*(1 - k*x^2))", "4^(-1/2)*EllipticF(asin(x), k)"},
        // sqrt(P/Q) with the root split over factors, and a rational factor in front.
        {"3*sqrt(1 - x^2)/(sqrt(1 - 2*x^2)*(1 - x^2))", "3*EllipticF(asin(x), 2)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        auto r = el::integrate_elliptic(s.atoms, s.norm(c.f), kX, true);
        ASSERT_TRUE(r);
        EXPECT_TRUE(same_value(s, *r, s.norm(c.want))) << r->to_string();
    }
}

// With a number m > 0 the root is real for |x| > 1 too, where
// sqrt(1 - x^2)*sqrt(1 - m*x^2) is minus the root of the product: the
// answer carries their ratio to the integrand's root. With m <= 0 it is 1;
// a symbolic m keeps the Legendre form.
TEST(EllipticStage, OuterIntervalRatio) {
    struct Case {
        const char* f;
        const char* want;
    };
    const Case kCases[] = {
        {"1/sqrt((1 - x^2)*(1 - 2*x^2))",
         "EllipticF(asin(x), 2)*(1 - x^2)^(1/2)*(1 - 2*x^2)^(1/2)*(1 - 3*x^2 + 2*x^4)^(-1/2)"},
        {"1/sqrt((1 - x^2)*(4 - x^2))",
         "EllipticF(asin(x), 1/4)*(1 - x^2)^(1/2)*(1 + (-1)*4^-1*x^2)^(1/2)*(4 - 5*x^2 + x^4)^(-1/2)"},
        {"1/sqrt((1 - x^2)*(1 - k*x^2))", "EllipticF(asin(x), k)"},
        {"1/sqrt((1 - x^2)*(1 + x^2))", "EllipticF(asin(x), -1)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        auto r = el::integrate_elliptic(s.atoms, s.norm(c.f), kX);
        ASSERT_TRUE(r);
        EXPECT_TRUE(same_value(s, *r, s.norm(c.want))) << r->to_string();
    }
}

TEST(EllipticStage, Declines) {
    const char* const kCases[] = {
        "1/sqrt(1 + x^4)",                          // W(1) != 0
        "x/sqrt((1 - x^2)*(1 - 2*x^2))",            // odd term left in H
        "1/(1 + x^2)",                              // no root
        "sin(x)/sqrt((1 - x^2)*(1 - 2*x^2))",       // a call of x
        "(x + sqrt(1 - x^2))^(-1)",                 // a sum holding a root
        "((1 - x^2)*(1 - 2*x^2))^(1/3)",            // neither integer nor half
        "1/sqrt(1 - x^2)",                          // degree 2
        "((1 - x^2)^2)^(-3/2)",                     // m = 1: no reciprocal of (w0 - w4)^2
        "((1 - x^2)*(1 - 2*x^2))^(-65/2)",          // half exponent past the cap
        "((1 - x^2)*(1 - 2*x^2))^(-51/2)",          // integer power past 24
        "1/sqrt((1 - x^2)*(1 - 2*x^2)*(1 + x))",    // degree 5
        "((1 - x^2)*(1 - 2*x^2))^(-5/2)",           // E = W^-1 is no polynomial
    };
    for (const char* f : kCases) {
        SCOPED_TRACE(f);
        zelk_test::Store s;
        auto r = el::integrate_elliptic(s.atoms, s.norm(f), kX);
        EXPECT_FALSE(r) << r->to_string();
    }
}

TEST(EllipticStage, BigNumbersDeclineInsteadOfWrapping) {
    struct Case {
        const char* small;  // answered
        const char* big;    // the same shape, declined
    };
    const Case kCases[] = {
        // (w0 - w4)^2 = 4*(2^63 - 1)^2 overflows 128 bits in the reduction.
        {"((1 - x^2)*(3 + 3*x^2))^(-3/2)", "((1 - x^2)*(9223372036854775807 + 9223372036854775807*x^2))^(-3/2)"},
        // Exact, but the answer's numbers, (1 + M^2)/(M - 1)^2, leave the 64-bit range.
        {"((1 - x^2)*(1 - 5*x^2))^(-3/2)", "((1 - x^2)*(1 - 9223372036854775807*x^2))^(-3/2)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.big);
        zelk_test::Store s;
        EXPECT_TRUE(el::integrate_elliptic(s.atoms, s.norm(c.small), kX));
        EXPECT_FALSE(el::integrate_elliptic(s.atoms, s.norm(c.big), kX));
    }
}

TEST(EllipticStage, DecompositionBudget) {
    zelk_test::Store s;
    const Atom f = s.norm("1/sqrt((1 - x^2)*(1 - 2*x^2))");
    unsigned budget = 4;
    EXPECT_FALSE(el::decompose(s.atoms, f, kX, budget));
    EXPECT_EQ(budget, 0u);
    budget = el::kDecomposeBudget;
    auto d = el::decompose(s.atoms, f, kX, budget);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->has_sqrt);
    EXPECT_GT(budget, 0u);
    // The exponent is read, not walked: a power costs its base plus one.
    unsigned small = 2;
    EXPECT_TRUE(el::decompose(s.atoms, s.norm("x^5"), kX, small));
    EXPECT_EQ(small, 0u);
}

}  // namespace
