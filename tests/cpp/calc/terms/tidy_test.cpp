// Results in the shape they are shown in, and the collector's branch care.
#include <string>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/tidy.hpp"

namespace {

namespace terms = zelk_calc::terms;

TEST(Tidy, FoldsMergesAndCancelsWithoutExpanding) {
    zelk_test::Store s;
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        // constants of elementary functions and trivial powers
        {"C1*exp(0) + exp(x)*0", "C1"},
        {"(x^-1)^-1*sin(x)", "x*(sin(x))"},
        {"erf(x*sqrt(1))*sqrt(pi)/(2*sqrt(1))", "(erf(x))*(sqrt(pi))*(2^-1)"},
        {"sqrt(4)*y + cos(0) + log(1)", "1 + (2*y)"},
        {"log(exp(x)) + exp(log(y))", "x + y"},
        // the integrals that vanish at 0 do; Ci, Chi and Ei have no value there
        {"1 + Si(2*x) - Si(0) + Shi(0) + erfi(0) + li(0) + fresnels(0)*fresnelc(0)", "1 + (Si(2*x))"},
        {"Ci(0) + Ei(0)", "(Ci(0)) + (Ei(0))"},
        // exponentials merged: exp(x)^3 and exp(x)*exp(2*x) agree
        {"exp(x)^3 - exp(x)*exp(2*x)", "0"},
        {"exp(-2*x)*exp(2*x)*z", "z"},
        // like terms and cancelling terms
        {"x + atan(x) - atan(x)", "x"},
        {"2*a*b + 3*a*b + c", "c + (5*a*b)"},
        {"a*cos(u)^2 + a*sin(u)^2", "a"},
        // a product over a sum is multiplied out only when that is shorter
        {"exp(-x)*(exp(x)*sin(x) + exp(x)*cos(x))", "(cos(x)) + (sin(x))"},
        {"(a + b)*(c + d)", "(a + b)*(c + d)"},
        {"sec(x)^-1 + csc(x)^-2", "(cos(x)) + ((sin(x))^2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zelk_atom::to_string(terms::tidy(s.atoms, s.norm(c.in))), c.want);
    }
}

// (x^2)^(1/2) is |x|: neither the collector nor the tidy form writes it x.
TEST(Tidy, PowersOfPowersKeepTheirBranch) {
    zelk_test::Store s;
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"(x^2)^(1/2) - x", "(-1*x) + ((x^2)^(2^-1))"},
        {"(x^(1/2))^2 - x", "0"},
        {"(x^(1/2))^(1/2)", "x^(4^-1)"},
        {"(x^-2)^(1/2)*x", "x*((x^-2)^(2^-1))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zelk_atom::to_string(terms::collect_terms(s.atoms, s.norm(c.in))), c.want);
        EXPECT_EQ(zelk_atom::to_string(terms::tidy(s.atoms, s.norm(c.in))), c.want);
    }
}

// The last step of an answer: trigonometric values at sixths and quarters of
// pi, those at odd twelfths that print no longer than the call, and integer
// powers of negative numbers folded; poles, symbolic powers, roots of
// negative numbers and the longer odd twelfths stay.
TEST(FoldConstantCalls, TrigAtPiMultiplesAndNegativeNumberPowers) {
    zelk_test::Store s;
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"x*cos(5*pi/6)", "-1*x*(2^-1)*(3^(2^-1))"},
        {"x*sin(-pi/3)", "-1*x*(2^-1)*(3^(2^-1))"},
        {"x*tan(pi/6)", "x*(3^-1)*(3^(2^-1))"},
        {"x*sec(3*pi/4)", "-1*x*(2^(2^-1))"},
        {"x*cot(3*pi/4) + csc(pi/6) + cos(7*pi)", "1 + (-1*x)"},
        {"x*cos(2*pi)*sin(pi/2)", "x"},
        {"tan(pi/2) + csc(pi) + cos(pi/12) + sin(x*pi)",
         "(cos(pi*(12^-1))) + (csc(pi)) + (sin(pi*x)) + (tan(pi*(2^-1)))"},
        {"x*tan(5*pi/12)", "x*(2 + (3^(2^-1)))"},
        {"x*cot(pi/12) + tan(-pi/12)", "-2 + (x*(2 + (3^(2^-1)))) + (3^(2^-1))"},
        {"tan(pi/12) + sec(5*pi/12) + tan(13*pi/12)",
         "(sec(5*pi*(12^-1))) + (tan(13*pi*(12^-1))) + (tan(pi*(12^-1)))"},
        {"(-5)^(-2)*x", "x*(25^-1)"},
        {"(-2)^3*x/3", "-8*x*(3^-1)"},
        {"(-1)^k + (-5)^(1/2)", "(-5^(2^-1)) + (-1^k)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zelk_atom::to_string(terms::fold_constant_calls(s.atoms, s.norm(c.in))), c.want);
    }
}

// The one reader of rational multiples of pi, and the rational values the
// series expansion takes from it.
TEST(PiMultiple, ReadsConstantProductsAndGivesRationalTrigValues) {
    zelk_test::Store s;
    const struct {
        const char* in;
        const char* want;  // "" for nothing
    } reads[] = {
        {"0", "0"}, {"pi", "1"}, {"-5*pi/12", "-5/12"}, {"pi*2^-1*3", "3/2"},
        {"pi^2", ""}, {"x*pi", ""}, {"pi*pi", ""}, {"2", ""},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.in);
        const auto q = terms::pi_multiple(s.norm(c.in));
        EXPECT_EQ(q ? q->to_string() : std::string(), c.want);
    }
    const struct {
        const char* name;
        const char* q;
        const char* want;
    } values[] = {
        {"sec", "1/3", "2"}, {"tan", "3/4", "-1"}, {"cot", "-1/4", "-1"}, {"sin", "-7/6", "1/2"},
        {"csc", "13/6", "2"}, {"cos", "1/4", ""}, {"tan", "1/2", ""}, {"csc", "-3", ""},
        {"sin", "1/12", ""}, {"sinh", "0", ""},
    };
    for (const auto& c : values) {
        SCOPED_TRACE(std::string(c.name) + " " + c.q);
        const auto q = zelk_domain::rational::Rational::from_string(c.q);
        ASSERT_TRUE(q);
        const auto v = terms::rational_trig_at_pi_multiple(c.name, *q);
        EXPECT_EQ(v ? v->to_string() : std::string(), c.want);
    }
}

}  // namespace
