// Series blocks: the truncated series triple, its substitution, solving a
// condition for one coefficient, the indicial equation, the integer root;
// and the PowerSeries method end to end on small equations.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/ode/dsolve.hpp"
#include "calc/ode/series.hpp"
#include "calc/ode/util.hpp"

namespace {

using zelk_atom::Atom;
namespace se = zelk_calc::ode::series;
namespace util = zelk_calc::ode::util;
using zelk_calc::ode::ODESolution;

// The eight unknown coefficient symbols a0..a7 match the term count 8 used by build_series_triple
// and by the driver below.
struct Ode : zelk_test::Store {
    Atom x = atoms.var("x");
    Atom y = atoms.fun("y", {x});
    std::vector<Atom> syms;
    Ode() {
        for (int i = 0; i < 8; ++i) syms.push_back(atoms.var("a" + std::to_string(i)));
    }
    // Collected at every level, call arguments included.
    std::string collected(Atom a) {
        Atom c = zelk_atom::traverse::fold<Atom>(a, [&](const zelk_atom::traverse::Node<Atom>& n) {
            return util::collect_terms(atoms, zelk_atom::traverse::rebuild(atoms, n.atom, n.kids));
        });
        return zelk_atom::to_string(c);
    }
    // Both sides are collected at every level first, so differently built but equal sums compare
    // equal.
    void expect_same(Atom got, Atom want) { EXPECT_EQ(collected(got), collected(want)); }
    void expect_same(Atom got, const char* want) { expect_same(got, raw(want)); }
};

std::string show(Atom a) { return zelk_atom::to_string(a); }

TEST(Series, Triple) {
    Ode s;
    // The result is s = a0 + a1*x + ... + a7*x^7 together with its first and second derivatives s1
    // and s2, each one term shorter.
    auto t = se::build_series_triple(s.atoms, s.syms, 8, s.x);
    ASSERT_TRUE(t.s.is_add() && t.s1.is_add() && t.s2.is_add());
    EXPECT_EQ(t.s.children().size(), 8u);
    EXPECT_EQ(t.s1.children().size(), 7u);
    EXPECT_EQ(t.s2.children().size(), 6u);
    EXPECT_EQ(show(t.s.children()[0]), "a0");
    // Leading factors stay unfolded: the first term of s1 prints like raw "1*a1", not "a1".
    EXPECT_EQ(show(t.s1.children()[0]), show(s.raw("1*a1")));
    EXPECT_EQ(show(t.s2.children()[0]), show(s.raw("2*a2")));
    // The last term of s2 comes from a7*x^7 differentiated twice: 7*6 = 42, giving 42*a7*x^5.
    EXPECT_EQ(show(t.s2.children()[5]), show(s.atoms.mul({s.atoms.num(42), s.syms[7], s.raw("x^5")})));
    s.expect_same(t.s1, zelk_calc::derivative::diff(s.atoms, t.s, "x"));
    s.expect_same(t.s2, zelk_calc::derivative::diff(s.atoms, t.s1, "x"));

    // With one term there is nothing to differentiate: s is a one-child sum and both derivatives
    // are the number 0.
    auto one = se::build_series_triple(s.atoms, s.syms, 1, s.x);
    EXPECT_EQ(show(one.s), show(s.atoms.add({s.syms[0]})));
    EXPECT_TRUE(one.s1.is_num(0) && one.s2.is_num(0));
}

TEST(Series, Substitute) {
    Ode s;
    auto t = se::build_series_triple(s.atoms, s.syms, 8, s.x);
    // Only calls of y with the argument x are replaced. y''' becomes the derivative of s2, while
    // y(t) stays as it is.
    Atom third = se::substitute_series_inner(s.atoms, s.raw("Derivative(y(x), x, x, x) + y(t)"), s.y, "x", t);
    Atom want = s.atoms.add({zelk_calc::derivative::diff(s.atoms, t.s2, "x"), s.raw("y(t)")});
    s.expect_same(third, want);
    // The replacement also reaches inside other calls: sin(y(x)) becomes sin(s).
    Atom mixed = se::substitute_series_inner(s.atoms, s.raw("sin(y(x)) + x*Derivative(y(x), x)"), s.y, "x", t);
    s.expect_same(mixed, s.atoms.add({s.atoms.fun("sin", {t.s}), s.atoms.mul({s.x, t.s1})}));
}

// The condition l = 0 is solved for a3 where it is linear in a3. For a3*(1 + x) + a1 this gives
// -a1/(1 + x). Nonlinear occurrences, an absent a3, or a coefficient that cancels to 0 give
// nothing.
TEST(Series, SolveLinearCoeff) {
    struct Case {
        const char* l;
        const char* want;  // nullptr: nothing
    };
    const Case cases[] = {
        {"2*a3 + 6", "-3"},
        {"a3 + a3*x + a1", "-a1/(1 + x)"},
        {"a3*a3 + 1", nullptr},
        {"sin(a3) + 1", nullptr},
        {"a3^2 + a3", nullptr},
        {"a2 + 1", nullptr},
        {"a3 - a3 + 1", nullptr},  // coefficient sums to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.l);
        Ode s;
        auto v = se::solve_linear_coeff(s.atoms, s.norm(c.l), s.syms[3]);
        if (c.want == nullptr) {
            EXPECT_FALSE(v) << show(*v);
        } else {
            ASSERT_TRUE(v);
            s.expect_same(*v, c.want);
        }
    }
}

TEST(Series, NextCoefficient) {
    Ode s;
    // a5 is already recorded as solved (to 0), so it is never chosen.
    se::Solved solved{{s.syms[5], s.atoms.num(0)}};
    // From the same condition, index 2 yields a3, while index 4 yields nothing.
    auto n = se::next_coefficient(s.syms, 2, s.raw("a5 + a3 + a0"), solved);
    ASSERT_TRUE(n);
    EXPECT_EQ(show(*n), "a3");
    EXPECT_FALSE(se::next_coefficient(s.syms, 4, s.raw("a5 + a3 + a0"), solved));
    EXPECT_FALSE(se::next_coefficient(s.syms, 0, s.raw("a0"), solved));  // never a0
}

// The terms are summed as (a*r^2 + b*r + c)*a0. For example r*(r - 1) + r - 1 = r^2 - 1 gives {1,
// 0, -1}. Any term without a0, or with a cubic or non-polynomial dependence on r, declines.
TEST(Series, IndicialCoefficients) {
    struct Case {
        std::vector<const char*> terms;
        std::optional<se::Indicial> want;
    };
    const Case cases[] = {
        {{"r*(r - 1)*a0", "r*a0", "-1*a0"}, se::Indicial{1, 0, -1}},
        {{"4*r^2*a0", "-1*a0"}, se::Indicial{4, 0, -1}},
        {{"2*r*(-1 + r)*a0", "3*r*a0"}, se::Indicial{2, 1, 0}},
        {{"r*(r + 1)*a0"}, std::nullopt},
        {{"r^3*a0"}, std::nullopt},
        {{"sin(r)*a0"}, std::nullopt},
        {{"a1*r"}, std::nullopt},
        {{"9223372036854775807*a0", "2*a0"}, std::nullopt},  // the sum overflows
    };
    for (const Case& c : cases) {
        Ode s;
        std::vector<Atom> terms;
        for (const char* t : c.terms) terms.push_back(s.norm(t));
        SCOPED_TRACE(c.terms[0]);
        auto got = se::indicial_coeffs(s.atoms, terms, s.atoms.var("r"), s.syms[0]);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->a, c.want->a);
            EXPECT_EQ(got->b, c.want->b);
            EXPECT_EQ(got->c, c.want->c);
        }
    }
}

TEST(Series, IntegerSquareRoot) {
    const std::int64_t n[] = {0, 1, 2, 3, 4, 15, 16, std::numeric_limits<std::int64_t>::max()};
    const std::int64_t r[] = {0, 1, 1, 1, 2, 3, 4, 3037000499};
    // As in the second-order test, the result is the floor, so INT64_MAX gives 3037000499.
    for (std::size_t i = 0; i < std::size(n); ++i) EXPECT_EQ(se::isqrt_i64(n[i]), r[i]) << n[i];
}

// The driver with the PowerSeries hint.
ODESolution series_of(Ode& s, const char* e, const char* var = "x") {
    // The dependent function is always y of the named variable.
    Atom v = s.atoms.var(var);
    // The final 8 is the number of series terms; the method test expects it back in got.terms.
    return zelk_calc::ode::dsolve(s.atoms, {s.raw(e), s.atoms.fun("y", {v}), var}, 8);
}

TEST(Series, PowerSeriesMethod) {
    struct Case {
        const char* e;
        const char* want;  // nullptr: unsolved
    };
    const Case cases[] = {
        // Taylor stage: a2..a7 from a0 and a1
        {"Derivative(y(x), x, x) + y(x)",
         "a0 + a1*x - a0*x^2/2 - a1*x^3/6 + a0*x^4/24 + a1*x^5/120 - a0*x^6/720 - a1*x^7/5040"},
        // first order: seven conditions
        {"Derivative(y(x), x) - y(x)",
         "a0 + a0*x + a0*x^2/2 + a0*x^3/6 + a0*x^4/24 + a0*x^5/120 + a0*x^6/720 + a0*x^7/5040"},
        // Frobenius, roots 1/2 and -1/2 of 4*r^2 - 1: a whole number apart, the
        // condition at x^(1/2) holds alone, so no log(x)
        {"4*x^2*Derivative(y(x), x, x) + 4*x*Derivative(y(x), x) + (4*x^2 - 1)*y(x)",
         "x^(1/2)*(a0 - a0*x^2/6 + a0*x^4/120 - a0*x^6/5040) + b0*x^(-1/2)*(1 - x^2/2 + x^4/24 - x^6/720)"},
        // Bessel of order 0: the second solution J0*log(x) + x^2/4 - 3*x^4/128 + 11*x^6/13824
        {"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + x^2*y(x)",
         "(a0 + b0*log(x))*(1 - x^2/4 + x^4/64 - x^6/2304) + b0*(x^2/4 - 3*x^4/128 + 11*x^6/13824)"},
        // indicial r^2 + 1: negative discriminant
        {"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + y(x)", nullptr},
        // indicial r^2 - 2: not a perfect square
        {"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - 2*y(x)", nullptr},
        // singular and not homogeneous
        {"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x) - 1", nullptr},
        // order 8: no Taylor condition, and Frobenius needs order 2
        {"Derivative(y(x), x, x, x, x, x, x, x, x) + y(x)", nullptr},
        // B*B - 4*A*C leaves the int64 range
        {"x^2*Derivative(y(x), x, x) + 4000000000*x*Derivative(y(x), x) + y(x)", nullptr},
        // a coefficient that is no polynomial is no constant of a group
        {"x^2*Derivative(y(x), x, x) + sin(x)*Derivative(y(x), x) - y(x)", nullptr},
        // parameters spelled like the unknowns: those take other letters
        {"Derivative(y(x), x, x) + r*y(x)",
         "a0 + (-1*a0*r*(2^-1)*(x^2)) + (-1*a0*(720^-1)*(r^3)*(x^6)) + (-1*a1*r*(6^-1)*(x^3)) + "
         "(-1*a1*(5040^-1)*(r^3)*(x^7)) + (a0*(24^-1)*(r^2)*(x^4)) + (a1*x) + (a1*(120^-1)*(r^2)*(x^5))"},
        {"Derivative(y(x), x, x) + a3*y(x)",
         "c0 + (-1*a3*c0*(2^-1)*(x^2)) + (-1*a3*c1*(6^-1)*(x^3)) + (-1*c0*(720^-1)*(a3^3)*(x^6)) + "
         "(-1*c1*(5040^-1)*(a3^3)*(x^7)) + (c0*(24^-1)*(a3^2)*(x^4)) + (c1*x) + (c1*(120^-1)*(a3^2)*(x^5))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e);
        Ode s;
        ODESolution got = series_of(s, c.e);
        if (c.want == nullptr) {
            // The streamed atom is built only when the tag check fails.
            EXPECT_EQ(got.tag, ODESolution::Tag::Unsolved) << show(got.atoms[0]);
        } else {
            ASSERT_EQ(got.tag, ODESolution::Tag::Series) << show(got.atoms[0]);
            EXPECT_EQ(got.terms, 8u);
            s.expect_same(got.atoms[0], c.want);
        }
    }
    Ode s;
    // The equation is in XR(r), while the driver passes y(r) as the function, and the driver
    // answers Unsolved.
    EXPECT_EQ(series_of(s, "Derivative(XR(r), r, r) + XR(r)", "r").tag, ODESolution::Tag::Unsolved);
}

}  // namespace
