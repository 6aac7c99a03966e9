// Tower elements (the one normalisation, value equality, derivatives),
// polynomials and fractions over them, derivation through a tower and the
// predicates the tower builder applies to atoms.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calc/tower/build.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "tower_fixture.hpp"

namespace {

using zelk_test::TowerText;
namespace tw = zelk_calc::tower::elem;
namespace tb = zelk_calc::tower::build;
using tw::KElem;
using tw::KPoly;
using tw::KRat;
using tw::Rational;

// Runs fn and returns the message of a zelk_core::Panic it throws, or "no panic" if it returns;
// any other exception passes through.
std::string panic_text(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const zelk_core::Panic& p) {
        return p.what();
    }
    return "no panic";
}

// The cases show cancellation only where the denominator is a monomial dividing every numerator
// term or a constant multiple of the numerator, with the result over 1; otherwise num and den stay
// as given.
TEST(TowerElem, ReducedIsTheOnlyNormalisation) {
    TowerText t({"x", "y"});
    const struct {
        const char *num, *den, *out_num, *out_den;
    } cases[] = {
        {"6*x^2*y", "3*x", "2*x*y", "1"},
        {"-4*x", "2*x", "-2", "1"},
        {"2*x + 2", "x + 1", "2", "1"},
        {"x^2 - 1", "x - 1", "-1 + x^2", "-1 + x"},  // no gcd is taken
        {"0", "x + 1", "0", "1"},
        {"x + y", "x", "x + y", "x"},  // y is not divisible by x
        {"x^3 + 2*x^2*y", "2*x^2", "y + x/2", "1"},
    };
    for (const auto& c : cases) {
        // Both sides are printed through the same normal form, so the comparison is on
        // polynomials, not on spelling.
        EXPECT_EQ(t.show(KElem::reduced(t.poly(c.num), t.poly(c.den))), t.elem(c.out_num, c.out_den)) << c.num << " / " << c.den;
    }
}

TEST(TowerElem, Arithmetic) {
    TowerText t({"x", "y"});
    const KElem inv_x = t.frac("1", "x");
    EXPECT_EQ(t.show(inv_x.add(inv_x)), t.elem("2", "x"));                     // the shared denominator
    EXPECT_EQ(t.show(inv_x.add(t.frac("1", "y"))), t.elem("x + y", "x*y"));     // not reduced further
    const KElem unreduced = t.frac("x^2 - 1", "x - 1");
    EXPECT_EQ(t.show(unreduced.add(KElem::zero(2))), t.elem("-1 + x^2", "-1 + x"));  // a zero operand: a copy
    EXPECT_EQ(t.show(KElem::zero(2).mul(unreduced)), t.elem("0", "1"));
    // Dividing by an element with a zero numerator gives nothing rather than a panic.
    EXPECT_FALSE(unreduced.div(t.frac("0", "x + 1")).has_value());
    EXPECT_EQ(t.show(*KElem::zero(2).div(unreduced)), t.elem("0", "1"));
    // (x^2 - 1)/(x - 1) minus x + 1 is recognised as zero even though the first operand was never
    // reduced.
    EXPECT_TRUE(unreduced.sub(t.el("x + 1")).is_zero());

    EXPECT_EQ(t.show(t.frac("1", "x").partial_deriv(0)), t.elem("-1", "x^2"));
    // The derivative of a constant is zero, with denominator 1.
    const KElem d5 = t.frac("5", "1").partial_deriv(0);
    EXPECT_TRUE(d5.is_zero());
    EXPECT_EQ(t.show(d5.den), "1");
    EXPECT_EQ(t.show(t.frac("x", "y").partial_deriv(1)), t.elem("-x", "y^2"));

    // eq_cross compares values: 2x/2 equals x without either being reduced.
    EXPECT_TRUE(t.frac("2*x", "2").eq_cross(t.el("x")));
    EXPECT_FALSE(t.el("x").eq_cross(t.el("y")));

    // ratio_constant gives c with p = c*q, here 2 since 2x + 4 = 2(x + 2); a zero p gives 0, and
    // where no such c exists it gives nothing.
    EXPECT_EQ(tw::ratio_constant(t.poly("2*x + 4"), t.poly("x + 2")), Rational(2));
    EXPECT_FALSE(tw::ratio_constant(t.poly("2*x + 4"), t.poly("x + 3")));
    EXPECT_FALSE(tw::ratio_constant(t.poly("x"), t.poly("x + 1")));
    EXPECT_EQ(tw::ratio_constant(t.poly("0"), t.poly("x + 1")), Rational(0));
    // With two variables the valid indices are 0 and 1.
    EXPECT_EQ(panic_text([] { (void)KElem::var(2, 2); }), "KElem::var: variable index out of range");
}

TEST(TowerPoly, ConversionAndRingOperations) {
    TowerText t({"x", "t"});
    // from_sparse splits by powers of variable 1 (t), lowest first: x^2 + 3t + x t^2 becomes [x^2,
    // 3, x].
    const KPoly p = KPoly::from_sparse(t.poly("x*t^2 + 3*t + x^2"), 1);
    EXPECT_EQ(t.show(p), t.list({"x^2", "3", "x"}));
    EXPECT_EQ(t.show(p.kelem()), t.elem("x*t^2 + 3*t + x^2", "1"));
    EXPECT_TRUE(KPoly::from_sparse(t.poly("0"), 1).is_zero());
    EXPECT_EQ(t.show(KPoly::from_sparse(t.poly("5"), 1)), t.list({"5"}));

    EXPECT_TRUE(t.kpoly({"x"}, 1).derivative_dt().is_zero());
    EXPECT_TRUE(t.kpoly({}, 1).derivative_dt().is_zero());
    // derivative_dt treats coefficients as constants: d/dt(1 + x t + x^2 t^2) = x + 2x^2 t.
    EXPECT_EQ(t.show(t.kpoly({"1", "x", "x^2"}, 1).derivative_dt()), t.list({"x", "2*x^2"}));
    EXPECT_TRUE(p.add(p.neg()).is_zero());
    EXPECT_EQ(t.show(t.kpoly({"1", "1"}, 1).mul(t.kpoly({"-1", "1"}, 1))), t.list({"-1", "0", "1"}));
    EXPECT_EQ(t.show(t.kpoly({"x", "1"}, 1).mul_kelem(t.frac("1", "x"))), t.list({"1", "1/x"}));

    auto [q, r] = t.kpoly({"-1", "0", "1"}, 1).div_rem(t.kpoly({"-1", "1"}, 1));
    EXPECT_EQ(t.show(q), t.list({"1", "1"}));
    EXPECT_TRUE(r.is_zero());
    // A divisor of higher degree leaves a zero quotient and the dividend as the remainder.
    auto [q2, r2] = t.kpoly({"0", "1"}, 1).div_rem(t.kpoly({"0", "0", "1"}, 1));
    EXPECT_TRUE(q2.is_zero());
    EXPECT_EQ(t.show(r2), t.list({"0", "1"}));
    // Coefficients in the field below: t^2 - x^2 over t - x.
    auto [q3, r3] = t.kpoly({"-x^2", "0", "1"}, 1).div_rem(t.kpoly({"-x", "1"}, 1));
    EXPECT_EQ(t.show(q3), t.list({"x", "1"}));
    EXPECT_TRUE(r3.is_zero());
    EXPECT_EQ(panic_text([&] { (void)p.div_rem(t.kpoly({}, 1)); }), "KPoly::div_rem: division by zero");
}

// A long division polls between its products: a host that says stop at
// once ends it at the first poll instead of after the whole quotient.
TEST(TowerPoly, LongDivisionStopsWhenTheHostSaysSo) {
    TowerText t({"x", "t"});
    std::vector<std::string> text;
    // The coefficients are (k mod 97 + 1)x + k for 3000 values of k; dividing by the first 1500
    // gives a quotient of degree 1500.
    for (int k = 0; k < 3000; ++k) text.push_back(std::to_string(k % 97 + 1) + "*x + " + std::to_string(k));
    std::vector<const char*> a;
    for (const std::string& c : text) a.push_back(c.c_str());
    const std::vector<const char*> b(a.begin(), a.begin() + 1500);
    const KPoly p = t.kpoly(a, 1), q = t.kpoly(b, 1);
    // While host is alive its callback always asks to stop, so the first poll inside div_rem
    // throws Interrupted.
    zelk_core::interrupt::Scope host([] { return true; });
    EXPECT_THROW((void)p.div_rem(q), zelk_core::interrupt::Interrupted);
}

TEST(TowerPoly, GcdEeaAndFractions) {
    TowerText t({"x", "t"});
    // Gcds come out monic: t^2 - 1 and (t + 1)^2 give t + 1, and a gcd with zero is the other
    // operand divided by its leading coefficient, so 2x + 2t gives x + t.
    EXPECT_EQ(t.show(KPoly::gcd(t.kpoly({"-1", "0", "1"}, 1), t.kpoly({"1", "2", "1"}, 1))), t.list({"1", "1"}));
    EXPECT_EQ(t.show(KPoly::gcd(t.kpoly({"2", "2"}, 1), t.kpoly({}, 1))), t.list({"1", "1"}));
    EXPECT_EQ(t.show(KPoly::gcd(t.kpoly({}, 1), t.kpoly({"2*x", "2"}, 1))), t.list({"x", "1"}));
    EXPECT_TRUE(KPoly::gcd(t.kpoly({}, 1), t.kpoly({}, 1)).is_zero());

    // eea(t, t + 1): -1*t + 1*(t + 1) = 1, so g = 1, s = -1 and u = 1.
    auto [g, s, u] = KPoly::eea(t.kpoly({"0", "1"}, 1), t.kpoly({"1", "1"}, 1));
    EXPECT_EQ(t.show(g), t.list({"1"}));
    EXPECT_EQ(t.show(s), t.list({"-1"}));
    EXPECT_EQ(t.show(u), t.list({"1"}));
    // s*a + b*u = g with coefficients in Q(x).
    const KPoly a = t.kpoly({"x", "1", "x"}, 1), b = t.kpoly({"1", "x"}, 1);
    auto [g2, s2, u2] = KPoly::eea(a, b);
    EXPECT_EQ(t.show(g2), t.list({"1"}));
    EXPECT_TRUE(s2.mul(a).add(u2.mul(b)).sub(g2).is_zero());
    // With both inputs zero, g is zero, s = 1 and u = 0.
    auto [g0, s0, u0] = KPoly::eea(t.kpoly({}, 1), t.kpoly({}, 1));
    EXPECT_TRUE(g0.is_zero());
    EXPECT_EQ(t.show(s0), t.list({"1"}));
    EXPECT_TRUE(u0.is_zero());

    // make cancels the gcd t + 1 and scales to a monic denominator: (2 + 2t)/(4 + 4t) becomes
    // (1/2)/1.
    const KRat half = KRat::make(t.kpoly({"2", "2"}, 1), t.kpoly({"4", "4"}, 1));
    EXPECT_EQ(t.show(half.num), t.list({"1/2"}));
    EXPECT_EQ(t.show(half.den), t.list({"1"}));
    const KRat zero = KRat::make(t.kpoly({}, 1), t.kpoly({"x", "3"}, 1));
    EXPECT_TRUE(zero.num.is_zero());
    EXPECT_EQ(t.show(zero.den), t.list({"1"}));
    const KRat r = KRat::make(t.kpoly({"x", "x"}, 1), t.kpoly({"2", "2*x"}, 1));  // (x + x t)/(2 + 2 x t)
    // The denominator 2 + 2x t is made monic in t by dividing by its leading coefficient 2x,
    // giving 1/x + t; the value check that follows confirms the numerator was changed to match.
    EXPECT_EQ(t.show(r.den), t.list({"1/x", "1"}));
    EXPECT_TRUE(r.kelem().eq_cross(t.el("(x + x*t)/(2 + 2*x*t)")));
    EXPECT_EQ(panic_text([&] { (void)KRat::make(t.kpoly({"1"}, 1), t.kpoly({}, 1)); }), "KRat: zero denominator");
}

// A tower with t = log(x) (derivative 1/x) and s = exp(x) (derivative s).
struct LogExp {
    // Variables 0, 1 and 2 are x, log(x) and exp(x).
    TowerText t{{"x", "log(x)", "exp(x)"}};
    // Each entry gives the generator's atom, the atom x, its derivative as an element, and its
    // kind.
    std::vector<tb::GenInfo> gens;
    LogExp() {
        gens.push_back({t.vars[1], t.vars[0], t.frac("1", "x"), tb::kLog});
        gens.push_back({t.vars[2], t.vars[0], t.el("exp(x)"), tb::kExp});
    }
};

TEST(TowerBuild, Derivation) {
    LogExp w;
    TowerText& t = w.t;
    EXPECT_EQ(t.show(tb::tower_diff(t.frac("1", "x"), w.gens, 2)), t.elem("-1", "x^2"));  // not reduced
    EXPECT_TRUE(tb::tower_diff(t.el("log(x)^2"), w.gens, 2).eq_cross(t.el("2*log(x)/x")));
    EXPECT_TRUE(tb::tower_diff(t.el("x*exp(x)*log(x)"), w.gens, 2)
                    .eq_cross(t.el("exp(x)*log(x) + x*exp(x)*log(x) + exp(x)")));
    // Generators above m are constants.
    EXPECT_TRUE(tb::tower_diff(t.el("x*exp(x)"), w.gens, 1).eq_cross(t.el("exp(x)")));

    // D(t^2 + x t) over t = log(x): 2t/x + t + 1.
    const KPoly p = t.kpoly({"0", "x", "1"}, 1);
    // p = x t + t^2 with t = log(x): D(x t) = t + 1 and D(t^2) = 2t/x, so the coefficients are 1
    // and (x + 2)/x.
    EXPECT_EQ(t.show(tb::tower_diff_kpoly(p, w.gens, 0, w.gens[0].deriv)), t.list({"1", "(x + 2)/x"}));
    // Over s = exp(x) the factor s raises the power: D(s^2 + x s) = 2 s^2 + (x + 1) s,
    // coefficients free of s.
    const KPoly q = t.kpoly({"0", "x", "1"}, 2);
    // q = x s + s^2 with s = exp(x): D(x s) = (1 + x)s and D(s^2) = 2s^2, so no constant term
    // appears.
    EXPECT_EQ(t.show(tb::tower_diff_kpoly(q, w.gens, 1, w.gens[1].deriv)), t.list({"0", "1 + x", "2"}));
}

TEST(TowerBuild, AtomPredicates) {
    zelk_test::Store s;
    const struct {
        const char* a;
        bool integer_powers, has_i, rational;
    } cases[] = {
        {"x^2", true, false, false},
        {"2^(1/2)*x", true, false, false},
        {"x*3^(-1)", true, false, false},
        {"x^(1/2)", false, false, false},
        {"exp(x)^y", false, false, false},
        {"sin(x^y)", false, false, false},
        {"log(1 + I*x)", true, true, false},
        {"Ix + x", true, false, false},  // a longer name starting with I
        {"(2 + 3)^2/7", true, false, true},
        {"0^(-1)", true, false, false},
    };
    for (const auto& c : cases) {
        const zelk_atom::Atom a = s.raw(c.a);
        // The cases show that a rational power of a number still counts as an integer power, while
        // a non-integer or symbolic exponent on x does not.
        EXPECT_EQ(tb::only_integer_powers(a), c.integer_powers) << c.a;
        EXPECT_EQ(tb::contains_var(a), c.has_i) << c.a;
        EXPECT_EQ(tb::is_rational_constant(a), c.rational) << c.a;
    }
    auto strip = [&](const char* text) {
        // Only a two-factor product with a numeric factor is stripped, down to the other factor;
        // 3*4 gives 4, and three factors or no number give none.
        auto r = tb::strip_const_factor(s.raw(text));
        return r ? zelk_atom::to_string(*r) : std::string("none");
    };
    EXPECT_EQ(strip("3*u"), "u");
    EXPECT_EQ(strip("u*2^(-1)"), "u");
    EXPECT_EQ(strip("3*4"), "4");
    EXPECT_EQ(strip("3*u*v"), "none");
    EXPECT_EQ(strip("u*v"), "none");
}

}  // namespace
