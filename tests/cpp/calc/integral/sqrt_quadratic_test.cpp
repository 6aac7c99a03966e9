// Square roots of quadratics: the exact-number helpers, each closed form,
// the scan and its dispatch, Euler's substitution, the root replacement
// and the rational-form test. Antiderivatives are checked by
// differentiation.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "atom/print.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/rules.hpp"
#include "calc/integral/sqrt_quadratic.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_atom::to_string;
namespace sq = zelk_calc::integral::sqrt_quadratic;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");

// The record for a radicand written in x.
sq::SqrtQuadratic ctx_of(zelk_test::Store& s, const char* q) {
    auto k = zelk_calc::integral::rules::read_quadratic(s.atoms, s.norm(q), kX);
    EXPECT_TRUE(k) << q;
    Atom r = s.norm(q);
    return {k->c0, k->c1, k->c2, s.atoms.var(kX), r, s.atoms.fun("sqrt", {r})};
}

TEST(SqrtQuadratic, SqrtEmit) {
    zelk_test::Store s;
    const struct {
        const char* e;
        const char* want;  // "" for nothing
    } cases[] = {
        {"9/4", "3/2"}, {"8", "sqrt(8)"}, {"-4", ""}, {"y", "sqrt(y)"}, {"18/8", "3/2"}, {"0", "0"},
        // Near 2^63 the candidate root + 1 squared leaves 64 bits: compared in 128.
        {"9223372030926249001", "3037000499"},
        {"9223372036854775807", "sqrt(9223372036854775807)"},
        {"1/9223372030926249001", "1/3037000499"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        auto r = sq::sqrt_emit(s.atoms, s.norm(c.e));
        if (*c.want == '\0') {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(s.norm(*r), s.norm(c.want));
        }
    }
}

TEST(SqrtQuadratic, EvalRational) {
    zelk_test::Store s;
    const struct {
        const char* e;
        std::int64_t n, d;  // d = 0: nothing
    } cases[] = {
        {"2^-1 + 3^-1", 5, 6},
        {"(-2)^-3", -1, 8},
        {"6*4^-1*(1 + 1)", 3, 1},
        {"(2/3)^0", 1, 1},
        {"0^-1", 0, 0},
        {"2^63", 0, 0},
        {"2^62 + 2^62", 0, 0},
        {"(-9223372036854775807 - 1)^-1", 0, 0},  // the reciprocal's denominator is 2^63
        {"2^4294967296", 0, 0},
        {"x + 1", 0, 0},
        {"sqrt(4)", 0, 0},
        {"2^y", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        auto r = sq::eval_rational(s.raw(c.e));
        if (c.d == 0) {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, std::make_pair(c.n, c.d));
        }
    }
    EXPECT_EQ(sq::fold_rational(s.atoms, s.raw("2^-1 + 3^-1")), s.norm("5/6"));
    Atom keep = s.raw("x + 1");
    EXPECT_TRUE(sq::fold_rational(s.atoms, keep).same(keep));
}

TEST(SqrtQuadratic, FoldNumericRationals) {
    zelk_test::Store s;
    const struct {
        const char* e;
        const char* want;
    } cases[] = {
        {"2*x*4^-1", "x/2"},
        {"sin(3*6^-1*x) + y", "sin(x/2) + y"},
        {"2*x*2^-1", "x"},
        {"2*2^-1", "1"},
        {"0*x*y", "0"},
        {"(-3)^-1*x*6", "-2*x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        EXPECT_EQ(s.norm(sq::fold_numeric_rationals(s.atoms, s.norm(c.e))), s.norm(c.want));
    }
    // Untouched: no numeric factor, a numerator past 64 bits, a zero divisor.
    auto& a = s.atoms;
    Atom x = a.var("x");
    for (Atom e : {s.raw("x*y"), a.mul({a.num(9223372036854775807), a.num(2), x}),
                   a.mul({a.num(3), a.pow(a.num(0), a.num(-1)), x})}) {
        SCOPED_TRACE(to_string(e));
        EXPECT_TRUE(sq::fold_numeric_rationals(s.atoms, e).same(e));
    }
}

TEST(SqrtQuadratic, Delta) {
    zelk_test::Store s;
    EXPECT_TRUE(sq::delta(s.atoms, ctx_of(s, "x^2 + 2*x + 1")).is_num(0));
    EXPECT_TRUE(sq::delta(s.atoms, ctx_of(s, "2*x^2 + 3*x - 2")).is_num(25));
    EXPECT_EQ(sq::delta(s.atoms, ctx_of(s, "x^2 + k")), s.norm("-4*k"));
}

// Each formula on its radicand: the integrand it stands for, the exact form
// where one is known, and the derivative check.
TEST(SqrtQuadratic, ClosedForms) {
    zelk_test::Store s;
    using Formula = std::optional<Atom> (*)(zelk_atom::AtomArena&, const sq::SqrtQuadratic&);
    const sq::Poly2 one{s.atoms.num(1), s.atoms.num(0), s.atoms.num(0)};
    const sq::Poly2 x2{s.atoms.num(0), s.atoms.num(0), s.atoms.num(1)};
    const sq::Poly2 mixed{s.norm("3"), s.norm("-2"), s.norm("5")};
    auto times = [&](zelk_atom::AtomArena& a, const sq::SqrtQuadratic& c) { return sq::poly_times_sqrt(a, c, mixed); };
    auto over = [&](zelk_atom::AtomArena& a, const sq::SqrtQuadratic& c) { return sq::poly_over_sqrt(a, c, mixed); };
    const struct {
        const char* name;
        std::function<std::optional<Atom>(zelk_atom::AtomArena&, const sq::SqrtQuadratic&)> formula;
        const char* q;
        const char* integrand;
        const char* exact;
        std::vector<double> points;
    } cases[] = {
        {"inv_sqrt log", Formula(sq::int_inv_sqrt), "x^2 + 1", "(x^2 + 1)^(-1/2)", "log(2*sqrt(x^2 + 1) + 2*x)", {0.3, 2.1}},
        {"inv_sqrt asin", Formula(sq::int_inv_sqrt), "1 - x^2", "(1 - x^2)^(-1/2)", "asin(x)", {0.3, -0.6}},
        {"inv_sqrt linear", Formula(sq::int_inv_sqrt), "2*x + 3", "(2*x + 3)^(-1/2)", "sqrt(2*x + 3)", {0.3, 2.1}},
        {"inv_sqrt symbolic", Formula(sq::int_inv_sqrt), "a*x^2 + b*x + c", "(a*x^2 + b*x + c)^(-1/2)", "", {0.3, 2.1}},
        {"inv_x_sqrt log", Formula(sq::int_inv_x_sqrt), "x^2 + x + 1", "x^-1*(x^2 + x + 1)^(-1/2)", "", {0.3, 2.1}},
        {"inv_x_sqrt asin", Formula(sq::int_inv_x_sqrt), "-x^2 + 3*x - 2", "x^-1*(-x^2 + 3*x - 2)^(-1/2)", "", {1.2, 1.7}},
        {"inv_x2_sqrt even", Formula(sq::int_inv_x2_sqrt), "x^2 + 1", "x^-2*(x^2 + 1)^(-1/2)", "-sqrt(x^2 + 1)/x", {0.3, 2.1}},
        {"inv_x2_sqrt", Formula(sq::int_inv_x2_sqrt), "x^2 + x + 4", "x^-2*(x^2 + x + 4)^(-1/2)", "", {0.3, 2.1}},
        {"x_inv_sqrt", [](auto& a, const auto& c) { return sq::int_x_inv_sqrt(a, c, std::nullopt); }, "x^2 + 1",
         "x*(x^2 + 1)^(-1/2)", "sqrt(x^2 + 1)", {0.3, 2.1}},
        {"x_sqrt", [](auto& a, const auto& c) { return sq::int_x_sqrt(a, c, std::nullopt); }, "x^2 + 1",
         "x*(x^2 + 1)^(1/2)", "", {0.3, 2.1}},
        {"inv_q32", [](auto& a, const auto& c) { return sq::int_inv_q32(a, c, a.num(3)); }, "x^2 + x + 1",
         "3*(x^2 + x + 1)^(-3/2)", "", {0.3, 2.1}},
        {"sqrt, zero discriminant", [&](auto& a, const auto& c) { return sq::poly_times_sqrt(a, c, one); },
         "x^2 + 2*x + 1", "sqrt(x^2 + 2*x + 1)", "(2*x + 2)*sqrt(x^2 + 2*x + 1)/4", {0.3, 2.1}},
        {"poly times sqrt", times, "2*x^2 - 3*x + 7", "(3 - 2*x + 5*x^2)*sqrt(2*x^2 - 3*x + 7)", "", {0.3, 2.1}},
        {"poly times sqrt asin", times, "-x^2 + x + 2", "(3 - 2*x + 5*x^2)*sqrt(-x^2 + x + 2)", "", {0.3, 1.1}},
        {"poly over sqrt", over, "2*x^2 - 3*x + 7", "(3 - 2*x + 5*x^2)*(2*x^2 - 3*x + 7)^(-1/2)", "", {0.3, 2.1}},
        {"x^2 over sqrt", [&](auto& a, const auto& c) { return sq::poly_over_sqrt(a, c, x2); }, "x^2 + 1",
         "x^2*(x^2 + 1)^(-1/2)", "", {0.3, 2.1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.formula(s.atoms, ctx_of(s, c.q));
        ASSERT_TRUE(r);
        // The stage folds numeric fractions; the formulas leave them.
        if (*c.exact != '\0') {
            EXPECT_EQ(sq::fold_numeric_rationals(s.atoms, *r), s.norm(c.exact));
        }
        zelk_test::expect_antiderivative(s.atoms, s.norm(c.integrand), *r, "x", c.points);
    }
}

TEST(SqrtQuadratic, ClosedFormsDecline) {
    zelk_test::Store s;
    EXPECT_FALSE(sq::int_inv_sqrt(s.atoms, ctx_of(s, "-x^2 - 1")));     // negative a, negative Δ
    EXPECT_FALSE(sq::int_inv_sqrt(s.atoms, ctx_of(s, "7")));            // a = b = 0
    EXPECT_FALSE(sq::int_inv_x_sqrt(s.atoms, ctx_of(s, "x^2 + k")));    // symbolic c
    EXPECT_FALSE(sq::int_inv_x2_sqrt(s.atoms, ctx_of(s, "x^2 + x")));
    EXPECT_FALSE(sq::int_x_inv_sqrt(s.atoms, ctx_of(s, "x^2 + x + 1"), std::nullopt));  // needs I0
    EXPECT_FALSE(sq::int_inv_q32(s.atoms, ctx_of(s, "x^2 + 2*x + 1"), s.atoms.num(1)));  // Δ = 0
    EXPECT_FALSE(sq::int_inv_q32(s.atoms, ctx_of(s, "x + 1"), s.atoms.num(1)));          // a = 0
    const sq::Poly2 zero{s.atoms.num(0), s.atoms.num(0), s.atoms.num(0)};
    EXPECT_FALSE(sq::poly_times_sqrt(s.atoms, ctx_of(s, "x^2 + 1"), zero));
    EXPECT_FALSE(sq::poly_over_sqrt(s.atoms, ctx_of(s, "x + 1"), zero));
}

TEST(SqrtQuadratic, Convolve) {
    zelk_test::Store s;
    auto p = [&](const char* a, const char* b, const char* c) { return sq::Poly2{s.norm(a), s.norm(b), s.norm(c)}; };
    auto r = sq::convolve(s.atoms, p("1", "1", "0"), p("y", "1", "0"));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], s.norm("y"));
    EXPECT_EQ((*r)[1], s.norm("1 + y"));
    EXPECT_EQ((*r)[2], s.norm("1"));
    EXPECT_FALSE(sq::convolve(s.atoms, p("0", "1", "0"), p("0", "0", "1")));
    EXPECT_FALSE(sq::convolve(s.atoms, p("1", "0", "1"), p("1", "0", "1")));
}

TEST(SqrtQuadratic, ReplaceRoots) {
    zelk_test::Store s;
    Atom q = s.norm("x^2 + 1"), t = s.atoms.var("T");
    // Roots, their integer powers and half-integer powers of q; a root of
    // anything else is left unsearched.
    Atom e = s.raw("sqrt(x^2 + 1)^3 + (x^2 + 1)^(3/2) + (1 + x^2)^(-1/2) + sqrt(1 + sqrt(x^2 + 1)) + f(sqrt(x^2+1))");
    EXPECT_EQ(s.norm(sq::replace_sqrt_forms(s.atoms, e, q, t)),
              s.norm("T^3 + T^3 + T^-1 + sqrt(1 + sqrt(x^2 + 1)) + f(T)"));
    // The one-root form searches every argument but matches q itself only.
    Atom root = s.atoms.fun("sqrt", {q});
    Atom nested = s.atoms.fun("sqrt", {s.atoms.add({s.atoms.num(1), root})});
    Atom other = s.atoms.fun("sqrt", {s.raw("x^2 + 1")});  // equal in value, another atom
    ASSERT_FALSE(other.args()[0].same(q));
    Atom r = sq::replace_sqrt_atom(s.atoms, s.atoms.mul({nested, other}), q, t);
    EXPECT_EQ(r, s.atoms.mul({s.atoms.fun("sqrt", {s.atoms.add({s.atoms.num(1), t})}), other}));
}

TEST(SqrtQuadratic, RationalFormTest) {
    namespace ks = zelk_calc::integral::kernel_subst;
    zelk_test::Store s;
    const struct {
        const char* e;
        bool rational;
    } cases[] = {
        {"y^2*z^-1 + 3", true}, {"(t + 1)^-3*t", true}, {"x*t", false},     {"sin(t)", false},
        {"t^(1/2)", false},     {"t^y", false},         {"(x + 1)^2", false}, {"7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        EXPECT_EQ(ks::is_rational_form(s.norm(c.e), "x"), c.rational);
    }
}

// The stage entry: the dispatch on the exponent, the linear denominator and
// Euler's substitution.
TEST(SqrtQuadratic, IntegratesAndChecksByDifferentiation) {
    zelk_test::Store s;
    const std::vector<double> pos{0.3, 2.1, 3.7};
    const std::vector<double> right{2.5, 3.7, 5.1};  // right of both roots of x^2 - 3x + 2
    const std::vector<double> outside5{1.5, 3.2, 7.0, -5.5, -8.1, -12.0};  // x^2 + 4x - 5: roots -5, 1
    const std::vector<double> outside2{2.5, 4.1, -2.5, -6.3};             // x^2 - 4
    const struct {
        const char* f;
        const char* exact;
        std::vector<double> points;
    } cases[] = {
        {"sqrt(x^2 + 1)", "x*sqrt(x^2 + 1)/2 + log(2*sqrt(x^2 + 1) + 2*x)/2", pos},
        {"x^2*(x^2 + 1)^(-1/2)", "", pos},
        {"2*(x^2 + 1)^(3/2)", "", pos},
        {"(x^2 + 1)^(-3/2)", "x/sqrt(x^2 + 1)", pos},
        {"x^-1*(x^2 + 1)^(-1/2)", "", pos},
        {"1/(x*sqrt(x^2 + 1))", "", pos},
        {"1/(x^2*sqrt(x^2 + 1))", "", pos},
        {"(3 + x)*x^-1*(x^2 + 1)^(-1/2)", "", pos},
        {"(1 + 2*x)*x^-2*(x^2 + x + 1)^(-1/2)", "", pos},
        {"sqrt(x^2 + 1)*(x + 1)^-1", "", pos},
        {"(x^2 + 1)^(-1/2)*(2*x + 3)^-1", "", pos},
        {"x*sqrt(a*x^2 + b*x + c)", "", pos},
        {"(y + x)*sqrt(x^2 - 3*x + 2)", "", right},
        {"x^3*sqrt(x^2 - 3*x + 2)", "", right},
        {"t*x^3*sqrt(x^2 - 3*x + 2)", "", right},  // substitutes u: t is taken
        {"x^3*sqrt(2*x^2 - 3*x + 1)", "", right},   // roots 1/2 and 1
        {"(x^2 - 3*x + 2)^(-1/2)*x^-3", "", right},
        // Where Q has two real roots the integrand is real on both outer
        // sides (or between them), and the answer must differentiate back on
        // each: the Laurent forms over x^j (also after a shift of a linear
        // denominator) and Euler's substitution with T = S/(x - r+).
        {"sqrt(x^2 + 4*x - 5)/x", "", outside5},
        {"(x + 1)*sqrt(x^2 + 4*x - 5)/x^2", "", outside5},
        {"sqrt(x^2 + 4*x - 5)/x^5", "", outside5},
        {"(x^2 + 1)/(x*sqrt(x^2 + 4*x - 5))", "", outside5},
        {"x^-3*sqrt(x^2 + 1)", "", {0.4, 2.0, -0.4, -2.0}},
        {"(x^2 + x)^(-1/2)*x^-1", "", {0.5, 3.0, -1.5, -4.0}},  // c = 0: -2 S/(b x)
        {"x^2/((2*x + 1)*sqrt(x^2 - 4))", "", outside2},
        {"(x + 1)/((x - 2)*sqrt(x^2 - 4))", "", outside2},  // the shift lands on a root
        {"1/((x + 1)^2*sqrt(x^2 - 4))", "", outside2},        // Euler
        {"sqrt(x^2 - 4)/(x^2 + 1)", "", outside2},           // Euler
        {"sqrt(5 + 4*x - x^2)/(x + 3)", "", {-0.5, 0.7, 2.2, 4.6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        Atom f = s.norm(c.f);
        auto r = sq::integrate_sqrt_quadratic(s.atoms, f, kX);
        ASSERT_TRUE(r);
        EXPECT_FALSE(in::contains_integral(*r));
        if (*c.exact != '\0') {
            EXPECT_EQ(s.norm(*r), s.norm(c.exact));
        }
        zelk_test::expect_antiderivative(s.atoms, f, *r, "x", c.points);
    }
}

TEST(SqrtQuadratic, Declines) {
    zelk_test::Store s;
    // A constant factor the scan would take, but too large for the gate.
    std::string big = "sqrt(x^2 + 1)*(y0";
    for (int i = 1; i < 200; ++i) big += " + y" + std::to_string(i);
    big += ")";
    ASSERT_TRUE(sq::integrate_sqrt_quadratic(s.atoms, s.norm("sqrt(x^2 + 1)*(y0 + y1)"), kX));
    for (const char* f : {"sqrt(x^2 - 1)*sin(x)",        // Euler leaves a function
                          "sqrt(1 + sqrt(x^2 + 1))",     // radicand not quadratic; Δ of x^2 + 1 negative
                          "sqrt(x^2 + 1)*sqrt(x^2 + 2)",  // a second root
                          "x^-1*(x + 1)^-1*sqrt(x^2 + 1)",  // 1/x beside a linear denominator
                          "sqrt(x^2 + 1) + x",           // a sum
                          "sqrt(y^2 + 1)",               // constant
                          "sqrt(x^2 + 2*x + 1)*x^3",     // a double root: no Euler substitution
                          "t*u*x^3*sqrt(x^2 - 3*x + 2)"}) {  // no free substitution name
        SCOPED_TRACE(f);
        EXPECT_FALSE(sq::integrate_sqrt_quadratic(s.atoms, s.norm(f), kX));
    }
    EXPECT_FALSE(sq::integrate_sqrt_quadratic(s.atoms, s.norm(big), kX));  // over 200 nodes
}

}  // namespace
