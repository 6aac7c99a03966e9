// The special-function stage and its closed forms: raw shapes of the
// builders, coefficient lists, budgets of 0, the recurrences against their
// closed forms, and the shapes the stage declines. Results are differentiated
// back in the Python oracle; here they are compared in normal form.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/special.hpp"
#include "calc/terms/collect.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_atom::to_string;
namespace sp = zelk_calc::integral::special;

// The variable every stage call is asked about. Interning it once lets each call below share the
// same symbol.
const Symbol kX = Symbol::intern("x");

// Prints an atom as it was built, with no normal form applied. Comparisons through it therefore
// check the exact tree a builder returns, not just its value.
std::string raw(Atom a) { return to_string(a); }

// a - b expands and collects to 0.
bool same_value(zelk_test::Store& s, Atom a, Atom b) {
    auto& A = s.atoms;
    // Builds a + (-1)*b and normalises it. If expand_bounded gives nothing, the unexpanded
    // difference is collected as it stands. The check holds only when that collects to the number
    // 0.
    Atom d = s.norm(A.add({a, A.mul({A.num(-1), b})}));
    if (auto e = zelk_calc::expand::expand_bounded(A, d)) d = *e;
    return zelk_calc::terms::collect_terms(A, d).is_num(0);
}

// muln drops factors of 1, gives 0 on any zero factor and gives 1 for an empty list. addn drops
// zero terms. powi_clean folds a numeric power only when the result is an integer that fits in
// int64.
TEST(SpecialBuilders, CleanProductsSumsAndPowers) {
    zelk_test::Store s;
    auto& A = s.atoms;
    const Atom x = A.var("x"), y = A.var("y");
    EXPECT_TRUE(sp::muln(A, {}).is_num(1));
    EXPECT_TRUE(sp::muln(A, {A.num(1), x, A.num(1)}).same(x));
    EXPECT_TRUE(sp::muln(A, {x, A.num(0), y}).is_num(0));
    EXPECT_TRUE(sp::muln(A, {x, y}).is_mul());
    EXPECT_TRUE(sp::addn(A, {A.num(0), A.num(0)}).is_num(0));
    EXPECT_TRUE(sp::addn(A, {A.num(0), y}).same(y));
    EXPECT_EQ(sp::addn(A, {x, y}).args().size(), 2u);

    EXPECT_TRUE(sp::powi_clean(A, x, 0).is_num(1));
    EXPECT_TRUE(sp::powi_clean(A, x, 1).same(x));
    EXPECT_TRUE(sp::powi_clean(A, A.num(-1), 3).is_num(-1));
    EXPECT_TRUE(sp::powi_clean(A, A.num(-1), -4).is_num(1));
    EXPECT_TRUE(sp::powi_clean(A, A.num(0), 5).is_num(0));
    EXPECT_TRUE(sp::powi_clean(A, A.num(-3), 3).is_num(-27));
    // 2^62 = 4611686018427387904 is below the int64 maximum of about 9.22e18, so it folds to a
    // plain number.
    EXPECT_TRUE(sp::powi_clean(A, A.num(2), 62).is_num(std::int64_t{1} << 62));
    // Overflow, negative exponents and 0^-n stay power nodes.
    for (auto [b, n] : {std::pair{3, 40}, {2, 63}, {2, -1}, {0, -2}}) {
        // Each pair must come back as a power node with its base and exponent untouched. 3^40 is
        // about 1.22e19 and 2^63 is one past the int64 maximum, so both would overflow. 2^-1 is
        // not an integer, and 0^-2 has no value.
        const Atom p = sp::powi_clean(A, A.num(b), n);
        ASSERT_TRUE(p.is_pow()) << b << "^" << n;
        EXPECT_TRUE(p.base().is_num(b) && p.exp().is_num(n));
    }
    EXPECT_TRUE(sp::negate(A, A.num(5)).is_num(-5));
    // Negating a non-number does not fold: it wraps x in a (-1)*x product, compared here by its
    // printed shape.
    EXPECT_EQ(raw(sp::negate(A, x)), raw(A.mul({A.num(-1), x})));
}

// poly_coeffs returns the coefficients of x^0 up to x^n, lowest first, and nothing when the input
// is not a polynomial in x that it accepts.
TEST(SpecialBuilders, PolynomialCoefficients) {
    zelk_test::Store s;
    struct Case {
        const char* f;
        std::vector<const char*> want;  // empty: fails
    };
    // Degree 8 is accepted and degree 9 declined. A product of x powers such as x^5*x^4 is
    // declined rather than combined. An x-dependent exponent is declined as well.
    const Case cases[] = {
        {"y", {"y"}},
        {"x", {"0", "1"}},
        {"(x + 1)^2", {"1", "1 + 1", "1"}},  // entries are not folded
        {"x^8", {"0", "0", "0", "0", "0", "0", "0", "0", "1"}},
        {"3*x^2 + y", {"y", "0", "3"}},
        {"x^9", {}},
        {"x^-1", {}},
        {"sin(x)", {}},
        {"x^5*x^4", {}},
        {"(x^2 + 1)^x", {}},
    };
    for (const auto& c : cases) {
        // s.raw parses without normalising, so poly_coeffs sees each shape exactly as written.
        auto r = sp::poly_coeffs(s.atoms, s.raw(c.f), kX);
        if (c.want.empty()) {
            EXPECT_FALSE(r) << c.f;
            continue;
        }
        ASSERT_TRUE(r) << c.f;
        ASSERT_EQ(r->size(), c.want.size()) << c.f;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            // Entries are compared as printed text, so "1 + 1" must come back as an unfolded sum.
            EXPECT_EQ(raw((*r)[i]), raw(s.raw(c.want[i]))) << c.f << " entry " << i;
        }
    }
}

// Long sums and products of x-free parts stay shallow: no chain as deep as
// the input is long, which would pass the nesting limit.
TEST(SpecialBuilders, LongSumsAndProductsStayShallow) {
    // Each of the 3000 terms is y_i*x, so the coefficient of x^1 is the sum of all 3000 y_i. In
    // the product case it is the product of the 3000 y_i.
    zelk_test::Store s;
    auto& A = s.atoms;
    const Atom x = A.var("x");
    std::vector<Atom> terms, factors;
    for (int i = 0; i < 3000; ++i) {
        terms.push_back(A.mul({A.var("y" + std::to_string(i)), x}));
        factors.push_back(A.var("y" + std::to_string(i)));
    }
    factors.push_back(x);
    auto r = sp::poly_coeffs(A, A.add(terms), kX);
    ASSERT_TRUE(r && r->size() == 2);
    // A top node with 3000 arguments shows a single flat sum. A nested chain of binary sums would
    // have only 2 arguments at the top.
    EXPECT_EQ((*r)[1].args().size(), 3000u);
    r = sp::poly_coeffs(A, A.mul(factors), kX);
    ASSERT_TRUE(r && r->size() == 2);
    EXPECT_EQ((*r)[1].args().size(), 3000u);
}

// x_power reports (true, n) for x itself or x^n with positive integer n. neg_power_monomial splits
// c*x^-k into the x-free coefficient c and k.
TEST(SpecialBuilders, PowersAndMonomials) {
    zelk_test::Store s;
    EXPECT_EQ(sp::x_power(s.raw("x"), kX), (std::pair<bool, std::int64_t>{true, 1}));
    EXPECT_EQ(sp::x_power(s.raw("x^3"), kX), (std::pair<bool, std::int64_t>{true, 3}));
    EXPECT_FALSE(sp::x_power(s.raw("x^-1"), kX).first);
    EXPECT_FALSE(sp::x_power(s.raw("y^2"), kX).first);
    // (x^2)^-3 counts as x^-6, giving k = 6 and coefficient 3*y. The coefficient is compared after
    // canon, since its factor order may vary.
    auto m = sp::neg_power_monomial(s.atoms, s.raw("3*y*(x^2)^-3"), kX);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->second, 6);
    EXPECT_EQ(s.canon(to_string(m->first)), s.canon("3*y"));
    // A bare x^-2 has coefficient 1.
    m = sp::neg_power_monomial(s.atoms, s.raw("x^-2"), kX);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->first.is_num(1));
    // Declined in turn: a positive power, two separate x factors, a non-monomial factor, no x at
    // all, and a base other than x.
    for (const char* f : {"x^2", "x^-1*x^-2", "sin(x)*x^-2", "y", "(x + 1)^-2"}) {
        EXPECT_FALSE(sp::neg_power_monomial(s.atoms, s.raw(f), kX)) << f;
    }
}

// (-1*x)^2 equals x^2, so either factor order of the negation counts as a square of x.
TEST(SpecialBuilders, SquaresOfXAndLinearArguments) {
    zelk_test::Store s;
    const Atom x = s.atoms.var("x");
    for (const char* w : {"x^2", "(-1*x)^2", "(x*-1)^2"}) EXPECT_TRUE(sp::is_x_squared(s.raw(w), x)) << w;
    // (x*x)^2 is x^4, not x^2.
    for (const char* w : {"(x*x)^2", "(2*x)^2", "x^3", "(-1)^2", "y^2"}) EXPECT_FALSE(sp::is_x_squared(s.raw(w), x)) << w;
    // lin_of reads a*x + b and sets b_zero when there is no constant term. "0*x + 1" is declined
    // because its slope is 0.
    auto l = sp::lin_of(s.atoms, s.raw("3*x + 1"), kX);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->a.is_num(3) && l->b.is_num(1) && !l->b_zero);
    l = sp::lin_of(s.atoms, s.raw("x"), kX);
    ASSERT_TRUE(l && l->b_zero && l->a.is_num(1));
    for (const char* u : {"x^2", "y", "0*x + 1"}) EXPECT_FALSE(sp::lin_of(s.atoms, s.raw(u), kX)) << u;
    // Names must match exactly: "Eix" is not taken as a prefix match, and sin is not one of the
    // special heads.
    EXPECT_EQ(sp::Head::from_name("erfc")->code, sp::Head::Erfc);
    EXPECT_EQ(sp::Head::from_name("Ei")->code, sp::Head::Ei);
    EXPECT_FALSE(sp::Head::from_name("Eix"));
    EXPECT_FALSE(sp::Head::from_name("sin"));
}

// Every recurrence gives nothing for a budget of 0 or an unsupported parameter.
TEST(SpecialClosedForms, BudgetsAndUnsupportedParameters) {
    // The last argument of every recurrence is a step budget. int_pow_exp with power 3 needs 4
    // steps, so a budget of 3 fails and 4 succeeds. ab_pair behaves the same way with 3 and 4.
    zelk_test::Store s;
    auto& A = s.atoms;
    const Atom x = A.var("x"), one = A.num(1);
    // rec stands for 3*x with constant 0 and b_zero set. shifted stands for 3*x + 1 with constant
    // 1 and b_zero clear.
    const sp::Linear rec{A.mul({A.num(3), x}), A.num(0), A.num(3), x, true};
    const sp::Linear shifted{A.add({A.mul({A.num(3), x}), one}), one, A.num(3), x, false};
    EXPECT_FALSE(sp::int_pow_exp(A, x, one, 0, 0));
    EXPECT_FALSE(sp::int_pow_exp(A, x, one, 3, 3));  // needs 4 steps
    EXPECT_TRUE(sp::int_pow_exp(A, x, one, 3, 4));
    EXPECT_FALSE(sp::int_pow_trig(A, x, 0, sp::Trig::Sin, 0));
    // With even power 0, a positive quadratic factor 3 is declined here. AgreeWithHandForms shows
    // even powers answering with negative factors.
    EXPECT_FALSE(sp::int_pow_exp_quad(A, x, 0, 3, 14));
    EXPECT_FALSE(sp::int_pow_exp_quad(A, x, 0, 0, 14));
    EXPECT_FALSE(sp::int_pow_exp_quad(A, x, -1, 1, 14));
    EXPECT_FALSE(sp::int_pow_exp_quad(A, x, 1, 1, 0));
    // Odd powers reduce through u = x^2 to the plain exponential recurrence, as RawShapes shows.
    EXPECT_TRUE(sp::int_pow_exp_quad(A, x, 1, 3, 14));  // odd n: any k
    EXPECT_FALSE(sp::int_exp_over_pow(A, x, one, 0, 14));
    EXPECT_FALSE(sp::int_exp_over_pow(A, x, one, 2, 0));
    EXPECT_FALSE(sp::m_gauss(A, x, 2, 0, 14));
    EXPECT_FALSE(sp::m_gauss(A, x, 1, -1, 14));
    EXPECT_FALSE(sp::m_gauss(A, x, 1, 0, 0));
    EXPECT_FALSE(sp::ab_pair(A, x, sp::Family::Circular, 0, 0, 0));
    EXPECT_FALSE(sp::ab_pair(A, x, sp::Family::Circular, 0, 3, 3));
    EXPECT_TRUE(sp::ab_pair(A, x, sp::Family::Circular, 0, 3, 4));
    EXPECT_FALSE(sp::j_ei(A, rec, 0, 2, 0));
    EXPECT_FALSE(sp::j_ei(A, rec, -1, 2, 14));
    // With a nonzero constant term, j_ei answers only for first parameter 0.
    EXPECT_FALSE(sp::j_ei(A, shifted, 2, 2, 14));  // b not 0
    EXPECT_TRUE(sp::j_ei(A, shifted, 0, 2, 14));
    // Equal second and third parameters are declined, as is a budget of 0. The pairs (2, 1) in
    // AgreeWithHandForms and (3, 2) here both answer.
    EXPECT_FALSE(sp::d_order(A, x, 1, 1, 16));  // p >= n
    EXPECT_FALSE(sp::d_order(A, x, 0, 0, 16));
    EXPECT_FALSE(sp::d_order(A, x, 2, 0, 0));
    EXPECT_TRUE(sp::d_order(A, x, 3, 2, 16));
}

// Each expected tree is built by hand, so these checks fix the exact nesting and factor order the
// builders emit.
TEST(SpecialClosedForms, RawShapes) {
    zelk_test::Store s;
    auto& A = s.atoms;
    const Atom x = A.var("x");
    // x * (-cos(x)) + sin(x): the 1 of 1*sin(x) dropped.
    EXPECT_EQ(raw(*sp::int_pow_trig(A, x, 1, sp::Trig::Sin, 14)),
              raw(A.add({A.mul({x, A.mul({A.num(-1), A.fun("cos", {x})})}), A.fun("sin", {x})})));
    EXPECT_EQ(raw(*sp::m_gauss(A, x, -1, 0, 14)),
              raw(A.mul({A.pow(A.num(4), A.num(-1)), A.fun("sqrt", {A.var("pi")}), A.pow(A.fun("erf", {x}), A.num(2))})));
    // Odd n: 2^-1 times the exponential recurrence in the atom x^2.
    const Atom x2 = A.pow(x, A.num(2));
    // x*exp(3*x^2) with u = x^2 and du = 2*x dx becomes exp(3*u)/2. That gives 2^-1 times
    // int_pow_exp in the atom x^2 with exponent factor 3 and power 0.
    EXPECT_EQ(raw(*sp::int_pow_exp_quad(A, x, 1, 3, 14)),
              raw(A.mul({A.pow(A.num(2), A.num(-1)), *sp::int_pow_exp(A, x2, A.num(3), 0, 13)})));
    // exp(2*x)/x is answered directly as Ei(2*x), and a budget of 1 is enough for it.
    EXPECT_EQ(raw(*sp::int_exp_over_pow(A, x, A.num(2), 1, 1)), raw(A.fun("Ei", {A.mul({A.num(2), x})})));
}

// The closed forms agree with hand-derived antiderivatives (in normal form).
TEST(SpecialClosedForms, AgreeWithHandForms) {
    // Shapes differ from the hand forms, so values are compared through same_value. For example,
    // the derivative of x*exp(2x)/2 - exp(2x)/4 is exp(2x)/2 + x*exp(2x) - exp(2x)/2 = x*exp(2x).
    zelk_test::Store s;
    auto& A = s.atoms;
    const Atom x = A.var("x");
    struct Case {
        std::optional<Atom> got;
        const char* want;
    };
    const Case cases[] = {
        {sp::int_pow_exp(A, x, A.num(2), 1, 14), "x*exp(2*x)/2 - exp(2*x)/4"},
        {sp::int_pow_trig(A, x, 2, sp::Trig::Cosh, 14), "x^2*sinh(x) - 2*x*cosh(x) + 2*sinh(x)"},
        {sp::int_pow_exp_quad(A, x, 2, -1, 14), "(x*exp(-x^2) - sqrt(pi)*erf(x)/2)/(-2)"},
        {sp::int_pow_exp_quad(A, x, 0, -2, 14), "sqrt(pi)*erf(sqrt(2)*x)/2/sqrt(2)"},
        {sp::int_exp_over_pow(A, x, A.num(1), 2, 14), "-exp(x)/x + Ei(x)"},
        {sp::d_order(A, x, 2, 1, 16), "-Ei(1, x)/x + exp(-x)/x + Ei(-1*x)"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.got) << c.want;
        // On failure, the normal form of what the stage returned is printed for comparison.
        EXPECT_TRUE(same_value(s, *c.got, s.raw(c.want))) << c.want << " got " << to_string(s.norm(*c.got));
    }
    // m = 1: the loop is empty and P = x.
    auto ab = sp::ab_pair(A, x, sp::Family::Hyperbolic, 1, 1, 14);
    // With m = 1 the hyperbolic pair must carry a Chi term.
    ASSERT_TRUE(ab);
    EXPECT_NE(raw(ab->first).find("Chi"), std::string::npos);
}

// A null want means the stage must decline. An empty want only requires an answer. Any other want
// is compared as canonical text.
TEST(SpecialStage, MatchesAndDeclines) {
    zelk_test::Store s;
    struct Case {
        const char* f;
        const char* want;  // nullptr: declines; "": answers (checked by the Python oracle)
    };
    const Case cases[] = {
        {"exp(x^2)", "sqrt(pi)*erfi(x)/2"},
        {"exp(-x^2)", "sqrt(pi)*erf(x)/2"},  // the root of a square taken
        {"exp(-3*x^2)", "sqrt(pi)*(2*sqrt(3))^-1*erf(sqrt(3)*x)"},
        {"exp(3*x^2)", "sqrt(pi)*(2*sqrt(3))^-1*erfi(sqrt(3)*x)"},  // erfi: real for every x
        {"sin(x^2)", "sqrt(pi/2)*fresnels(sqrt(2/pi)*x)"},
        {"sin((-x)^2)", "sqrt(pi/2)*fresnels(sqrt(2/pi)*x)"},
        {"cos(x^2)", "sqrt(pi/2)*fresnelc(sqrt(2/pi)*x)"},
        {"exp(x)/x", "Ei(x)"},
        {"exp(2*x)/x", "Ei(2*x)"},
        {"sin(x)/x", "Si(x)"},
        {"cosh(x)/x", "Chi(x)"},
        {"x*erf(x)", ""},
        {"x^5*erfi(2*x + 1)", ""},
        {"x^3*Si(x)^2", ""},
        {"Ei(x)/x^2", ""},
        {"x*Ei(2, 3*x)", ""},
        {"Ei(2, 3*x + 1)", ""},
        {"erf(x)*y", ""},
        {"exp(y*x)/x", "Ei(y*x)"},
        {"exp(-x^2 + 2*x)", ""},
        {"1/log(2*x + 1)", ""},
        {"sin(2*x)/x", "Si(2*x)"},
        {"2*sin(x)/x", nullptr},
        {"x^9*erf(x)", nullptr},
        {"erf(x)*Si(x)", nullptr},
        {"erf(x^2)", nullptr},
        {"erfc(x)^2", nullptr},
        {"Ei(x)^2", nullptr},
        {"Ei(x)/x", nullptr},
        {"Ei(x + 1)/x^2", nullptr},
        {"Ei(2, 3*x + 1)*x", nullptr},
        {"Ei(9, x)", nullptr},
        {"exp((x*x)^2)", nullptr},
        {"sin((x*x)^2)", nullptr},
    };
    for (const auto& c : cases) {
        // The integrand is normalised first, so the stage sees the same shapes the wants assume.
        auto r = zelk_calc::integral::special::integrate_special(s.atoms, s.norm(c.f), kX);
        if (c.want == nullptr) {
            EXPECT_FALSE(r) << c.f << " gave " << (r ? to_string(*r) : "");
            continue;
        }
        ASSERT_TRUE(r) << c.f;
        if (*c.want != '\0') {
            // For exp(-3*x^2), the derivative of sqrt(pi)/(2*sqrt(3))*erf(sqrt(3)*x) is
            // sqrt(pi)/(2*sqrt(3)) * 2/sqrt(pi) * sqrt(3)*exp(-3*x^2), which equals exp(-3*x^2).
            EXPECT_EQ(to_string(s.norm(*r)), s.canon(c.want)) << c.f;
        }
    }
}

// (x*x)^2 as the normal form keeps it: no erfi or Fresnel form for x^4.
TEST(SpecialStage, SquareOfProductOfXIsNotXSquared) {
    // Built by hand rather than normalised, (x*x)^2 is x^4. The stage must decline it for both exp
    // and sin, while (-1*x)^2 is accepted as a square of x.
    zelk_test::Store s;
    auto& A = s.atoms;
    const Atom x = A.var("x");
    const Atom w = A.pow(A.mul({x, x}), A.num(2));
    EXPECT_FALSE(sp::integrate_special(A, A.fun("exp", {w}), kX));
    EXPECT_FALSE(sp::integrate_special(A, A.fun("sin", {w}), kX));
    EXPECT_TRUE(sp::integrate_special(A, A.fun("sin", {A.pow(A.mul({A.num(-1), x}), A.num(2))}), kX));
}

}  // namespace
