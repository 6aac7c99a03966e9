// The trigonometric reduction stage: the denominator matcher, the
// reduction formula (orders 2 to 6, the half-angle order 1), the split
// numerator of family B, integration by parts of family C, and the small
// arithmetic helpers. Every answer is differentiated back.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/trig_reduction.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace trd = zelk_calc::integral::trig_reduction;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");

// Compares two answers after collecting terms. The integrand tables use it as the check for cases
// that give a closed form.
bool same_value(zelk_test::Store& s, Atom a, Atom b) { return zelk_test::same_collected(s.atoms, a, b); }

TEST(TrigReduction, MatchTrigDenom) {
    zelk_test::Store s;
    {
        // Here the numerator y is free of x, so it lands in constants and rest stays empty. With a
        // = 2 and b = 1, disc = a^2 - b^2 = 4 - 1 = 3, and order is the power of the denominator.
        const auto m = trd::match_trig_denom(s.atoms, s.norm("y/(2 + cos(x))^2"), kX);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->constants, std::vector<Atom>{s.norm("y")});
        EXPECT_TRUE(m->rest.empty());
        EXPECT_TRUE(m->a.is_num(2));
        EXPECT_TRUE(m->b.is_num(1));
        EXPECT_TRUE(m->disc.is_num(3));
        EXPECT_EQ(m->order, 2);
        EXPECT_FALSE(m->is_sin);
        EXPECT_EQ(m->arg, s.norm("x"));
    }
    {
        // A numerator that holds x is kept whole in rest. With a = 5 and b = -4, disc = 25 - 16 =
        // 9, and slope is the factor 2 of x inside sin(2*x).
        const auto m = trd::match_trig_denom(s.atoms, s.norm("(1 + 3*sin(2*x))/(5 - 4*sin(2*x))^3"), kX);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->rest.size(), 1u);
        EXPECT_EQ(m->rest[0], s.norm("1 + 3*sin(2*x)"));
        EXPECT_TRUE(m->disc.is_num(9));
        EXPECT_TRUE(m->slope.is_num(2));
        EXPECT_TRUE(m->is_sin);
    }
    {
        // sqrt(2)^2 is folded to 2 before disc is formed: 2 - 1.
        const auto m = trd::match_trig_denom(s.atoms, s.norm("1/(sqrt(2) + sin(x))^2"), kX);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->disc.is_num(1)) << m->disc.to_string();
    }
    {
        // A symbolic disc: y^2 - 1.
        const auto m = trd::match_trig_denom(s.atoms, s.norm("1/(y + cos(x))^2"), kX);
        ASSERT_TRUE(m);
        EXPECT_TRUE(same_value(s, m->disc, s.norm("y^2 - 1")));
    }
    for (const char* no : {
             "1/(1 + cos(x))^2",                  // disc 0
             "1/(y + y*cos(x))^2",                // disc 0 after collection
             "1/((2 + cos(x))^2*(3 + sin(x))^2)", // two denominators
             "1/(2 + cos(x) + sin(x))^2",         // two trigonometric terms
             "1/(x + cos(x))^2",                  // an other term
             "1/(2 + cos(y))^2",                  // free of x: a constant
             "sin(x)",
         }) {
        EXPECT_FALSE(trd::match_trig_denom(s.atoms, s.norm(no), kX)) << no;
    }
}

// Each case gives the integrand, an expected closed form or an empty string, and the two sample
// points. The stage is called directly rather than through the integration entry.
TEST(TrigReduction, FamiliesIntegrate) {
    const zelk_test::IntegrandCase cases[] = {
        // A
        {"1/(2 + cos(x))^2", "", 0.3, 2.5},
        {"1/(2 + cos(3*x))^2", "", 0.3, 0.8},
        {"y/(3 + 2*sin(x))^3", "", 0.3, 2.5},
        {"1/(5 - 4*sin(2*x + 1))^4", "", 0.1, 0.5},
        {"1/(-3 + cos(x))^2", "", 0.3, 2.5},
        {"1/(2 + cos(x))^6", "", 0.3, 2.5},
        {"1/(sqrt(2) + sin(x))^2", "", 0.3, 2.5},
        // B
        {"(1 + 3*cos(x))/(2 + cos(x))^2", "", 0.3, 2.5},
        {"(y - sin(x))/(3 + 2*sin(x))^2", "", 0.3, 2.5},
        {"sin(2*x)/(3 + sin(2*x))^5", "", 0.1, 0.6},
        // C
        {"x^2*cos(3*x + 1)", "x^2*sin(3*x + 1)/3 + 2*x*cos(3*x + 1)/9 - 2*sin(3*x + 1)/27", 0.3, 2.5},
        {"x*sin(x)", "-x*cos(x) + sin(x)", 0.3, 2.5},
        {"(2*x + 1)^2*sin(x)", "", 0.3, 2.5},
        {"y*x^6*cos(x/2)", "", 0.3, 2.5},
        {"(y - x)^4*sin(y*x)", "", 0.3, 2.5},
        {"x^3*sin(2*x)", "", 0.3, 2.5},
    };
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        cases, [](zelk_test::Store& s, Atom f) { return trd::integrate_trig_reduction(s.atoms, f, kX); }, same_value);
}

TEST(TrigReduction, OrderTwoByTheFormula) {
    // -sin(x)/(3*(2 + cos(x))) plus 2/3 of the order-1 integral.
    zelk_test::Store s;
    // The same match serves both orders, so the order-2 result can be checked against the order-1
    // integral built from it.
    const auto m = trd::match_trig_denom(s.atoms, s.norm("1/(2 + cos(x))^2"), kX);
    ASSERT_TRUE(m);
    const auto i1 = trd::denom_integral(s.atoms, *m, 1, kX);
    const auto i2 = trd::denom_integral(s.atoms, *m, 2, kX);
    ASSERT_TRUE(i1 && i2);
    // The expected value is built from i1 itself, so the recursion step is tested whatever form
    // the order-1 integral takes. Since the two forms differ in shape, they are compared
    // numerically to 1e-12 at two points.
    const Atom want = s.atoms.add({s.norm("-sin(x)/(3*(2 + cos(x)))"), s.atoms.mul({s.norm("2/3"), *i1})});
    for (double at : {0.3, 2.5}) {
        const auto got = zelk_test::value_at(*i2, "x", at);
        const auto expected = zelk_test::value_at(want, "x", at);
        ASSERT_TRUE(got && expected);
        EXPECT_NEAR(std::abs(*got - *expected), 0.0, 1e-12) << i2->to_string();
    }
    // Checks i1 on its own as an antiderivative of the first power of the denominator.
    zelk_test::expect_antiderivative(s.atoms, s.norm("1/(2 + cos(x))"), *i1, "x", {0.3, 2.5});
}

TEST(TrigReduction, HalfAngleOrderOne) {
    // Straight from the formula, whatever the integration entry would give.
    const struct {
        const char* denom;  // matched as denom^-2
        double lo, hi;
    } cases[] = {
        {"2 + cos(x)", 0.3, 2.5},
        {"-3 + cos(x)", 0.3, 2.5},    // s = -1
        {"5 - 3*cos(2*x + 1)", 0.1, 0.6},
        {"3 + 2*sin(x)", 0.3, 2.5},
        {"-3 + 2*sin(x/2)", 0.3, 2.5},
        {"y + sin(x)", 0.3, 2.5},     // a symbolic a is fine for a sine
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.denom);
        zelk_test::Store s;
        const Atom d = s.norm(c.denom);
        // The denominator is matched as d^-2, but half_angle is expected to give the integral of
        // d^-1, as the antiderivative check on the next lines shows, so the matched order does not
        // enter it.
        const auto m = trd::match_trig_denom(s.atoms, s.norm(s.atoms.pow(d, s.atoms.num(-2))), kX);
        ASSERT_TRUE(m);
        const auto i1 = trd::half_angle(s.atoms, *m, kX);
        ASSERT_TRUE(i1);
        zelk_test::expect_antiderivative(s.atoms, s.norm(s.atoms.pow(d, s.atoms.num(-1))), *i1, "x", {c.lo, c.hi});
    }
    // Both of these still match, since their disc is nonzero, so the decline comes from half_angle
    // itself. Here a symbolic a is refused for a cosine, though it was accepted for y + sin(x)
    // above.
    for (const char* no : {"2 + 3*sin(x)", "y + cos(x)"}) {  // disc -5; a not an integer
        zelk_test::Store s;
        const auto m = trd::match_trig_denom(s.atoms, s.norm(s.atoms.pow(s.norm(no), s.atoms.num(-2))), kX);
        ASSERT_TRUE(m) << no;
        EXPECT_FALSE(trd::half_angle(s.atoms, *m, kX)) << no;
    }
}

TEST(TrigReduction, Declines) {
    for (const char* text : {
             "1/(a + cos(x))",                  // order 1, a symbolic constant term
             "1/(2 + cos(x))^7",                // order 7
             "1/(1 + cos(x))^2",                // disc 0
             "(1 + 3*sin(x))/(2 + cos(x))^2",   // numerator of the other function
             "(1 + cos(2*x))/(2 + cos(x))^2",   // numerator at another argument
             "x/(2 + cos(x))^2",                // x in the numerator
             "x^7*sin(x)",                      // degree 7
             "(x + 1)*sin(x)",                  // a linear factor not raised to a power
             "(x + 1)^5*sin(x)",                // power 5
             "x*sin(x)*cos(x)",                 // two trigonometric factors
             "x*sin(x^2)",
             "sin(x)",                          // no polynomial
             "x^2",
             "sin(y)*y",
         }) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        // These go through the whole stage, so a decline may come from the matcher or from any
        // family.
        EXPECT_FALSE(trd::integrate_trig_reduction(s.atoms, s.norm(text), kX));
    }
}

TEST(TrigReduction, SplitTrigTerm) {
    zelk_test::Store s;
    using K = trd::TrigTerm::Kind;
    // A term free of x is Constant. A term made of a coefficient times one sine or cosine of x is
    // Trig. Anything else is Other, including x times a sine, a product of two trigonometric
    // factors, tan and a square.
    EXPECT_EQ(trd::split_trig_term(s.atoms, s.norm("y^2"), kX).kind, K::Constant);
    const trd::TrigTerm t = trd::split_trig_term(s.atoms, s.norm("-3*y*sin(2*x)"), kX);
    ASSERT_EQ(t.kind, K::Trig);
    EXPECT_EQ(t.coeff, s.norm("-3*y"));
    EXPECT_TRUE(t.is_sin);
    EXPECT_EQ(t.arg, s.norm("2*x"));
    // A bare cosine gets the coefficient 1.
    EXPECT_EQ(trd::split_trig_term(s.atoms, s.norm("cos(x)"), kX).coeff, s.atoms.num(1));
    for (const char* no : {"x*sin(x)", "sin(x)*cos(x)", "tan(x)", "sin(x)^2"}) {
        EXPECT_EQ(trd::split_trig_term(s.atoms, s.norm(no), kX).kind, K::Other) << no;
    }
}

TEST(TrigReduction, Helpers) {
    zelk_test::Store s;
    // Minus one is its own inverse, while inv(2) stays as the power 2^-1 rather than a folded
    // rational.
    EXPECT_TRUE(trd::inv(s.atoms, s.atoms.num(-1)).is_num(-1));
    EXPECT_EQ(trd::inv(s.atoms, s.atoms.num(2)), s.atoms.pow(s.atoms.num(2), s.atoms.num(-1)));
    EXPECT_TRUE(trd::int_pow(s.atoms, s.atoms.num(-3), 3)->is_num(-27));
    // 3^40 is about 1.2e19, past the int64 maximum of about 9.2e18, so the result is nullopt.
    // Exponent 0 gives 1 even for a symbol, and a symbolic base keeps the power.
    EXPECT_FALSE(trd::int_pow(s.atoms, s.atoms.num(3), 40));  // 3^40 > 2^63
    EXPECT_TRUE(trd::int_pow(s.atoms, s.norm("y"), 0)->is_num(1));
    EXPECT_EQ(*trd::int_pow(s.atoms, s.norm("y"), 3), s.atoms.pow(s.norm("y"), s.atoms.num(3)));
    const struct {
        const char* in;
        const char* want;
    } folds[] = {
        {"sqrt(y)^2 + 1", "y + 1"},
        {"sqrt(3)^4*z", "9*z"},
        {"f(sqrt(y)^2)", "f(sqrt(y)^2)"},  // calls are left alone
        {"sqrt(y)^3", "sqrt(y)^3"},
    };
    for (const auto& c : folds) {
        // Inputs are read raw so the normaliser cannot fold them first. sqrt(y)^2 becomes y and
        // sqrt(3)^4 becomes 3^2 = 9, while odd powers and arguments of calls stay as they are.
        EXPECT_EQ(trd::fold_sqrt_squares(s.atoms, s.raw(c.in)), s.norm(c.want)) << c.in;
    }
}

}  // namespace
