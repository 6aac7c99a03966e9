// Exponentials of logarithms, rationals as atoms, substitution of a
// solution, the solution check and the driver's declines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../rewrite/store.hpp"
#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/ode/constants.hpp"
#include "calc/ode/dsolve.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/ode/util.hpp"

namespace {

using zelk_atom::Atom;
namespace util = zelk_calc::ode::util;
namespace check = zelk_calc::ode::solution_check;
using zelk_calc::ode::ODESolution;

struct Ode : zelk_test::Store {
    Atom y = atoms.fun("y", {atoms.var("x")});
    util::DependentFunction dep{y, "x"};
};

std::string show(Atom a) { return zelk_atom::to_string(a); }

TEST(OdeUtil, ExpSimplify) {
    struct Case {
        const char* u;
        const char* want;
    };
    const Case cases[] = {
        {"2*log(x)", "x^2"},
        {"log(3*x)", "x^1"},
        {"-log(x)", "x^-1"},
        {"log(x)/2", "x^(2^-1)"},
        {"x", "exp(x)"},
        // a sum: its logarithms come out as powers
        {"log(x) + 1", "x*(exp(1))"},
        {"2*y - log(y)", "(exp(2*y))*(y^-1)"},
        // a coefficient beyond a number atom keeps the exponential
        {"4294967296*4294967296*log(x)", "exp"},
        {"(4294967296*4294967296)^-1*log(x)", "exp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        Ode s;
        std::string got = show(util::exp_simplify(s.atoms, s.raw(c.u)));
        if (std::string(c.want) == "exp") {
            EXPECT_EQ(got.rfind("exp(", 0), 0u) << got;
        } else {
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST(OdeUtil, RatToAtom) {
    Ode s;
    EXPECT_EQ(show(*util::rat_to_atom(s.atoms, 1, 2)), "2^-1");
    EXPECT_EQ(show(*util::rat_to_atom(s.atoms, 3, 1)), "3");
    EXPECT_EQ(show(*util::rat_to_atom(s.atoms, 3, 2)), "3*(2^-1)");
    const util::i128 big = util::i128(1) << 64;
    EXPECT_FALSE(util::rat_to_atom(s.atoms, big, 1));
    EXPECT_FALSE(util::rat_to_atom(s.atoms, 1, big));
}

TEST(OdeUtil, SubstituteReplacesEveryOccurrence) {
    Ode s;
    Atom r = util::substitute_inner(s.atoms, s.raw("Derivative(y(x), x, x) + sin(y(x)) + x*y(x)"), s.y,
                                    s.raw("x^3"), "x");
    EXPECT_EQ(s.canon(show(r)), s.canon("6*x + sin(x^3) + x*x^3"));
}

// A constant carrying a number where it first occurs takes that number in:
// C -> C/k everywhere, the same family of solutions.
TEST(OdeConstants, RescaledByTheirFirstNumber) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"C1 + C2*x^2/2", "C1 + C2*x^2"},
        // C2*x + C2/2, gathered once a number is a fraction
        {"-C2*x/2 - C2/4 + C1*exp(2*x)", "C2*(1 + 2*x) + C1*exp(2*x)"},
        {"C1*x/3 - C1/6 + C2*x^2/4 + C2", "C1 - 2*C1*x + C2*(x^2 + 4)"},
        {"tan(C2 + x*sqrt(4*C1)/2)", "tan(C2 + x*sqrt(C1)/2)"},
        {"3*C1*exp(x) + 6*C2*x*C1", "C1*exp(x) + C2*x*C1"},
        // left alone: no number first, or a power of the constant
        {"C1 + 2*C1*x", "C1 + 2*C1*x"},
        {"2*C1*x + C1^2", "2*C1*x + C1^2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Ode s;
        EXPECT_EQ(show(zelk_calc::ode::constants::rescaled(s.atoms, s.norm(c.in))), s.canon(c.want));
    }
}

TEST(OdeCheck, ExplicitCandidates) {
    struct Case {
        const char* equation;
        const char* candidate;
        bool ok;
    };
    const Case cases[] = {
        {"Derivative(y(x), x) - y(x)", "C1*exp(x)", true},
        {"Derivative(y(x), x) - y(x)", "C1*exp(2*x)", false},
        {"Derivative(y(x), x) + x*y(x) - x", "exp(-x^2/2)*exp(x^2/2) + C1*exp(-x^2/2)", true},
        // an unevaluated integral is differentiated as its integrand
        {"Derivative(y(x), x) + y(x) - sin(x)/x", "exp(-x)*Integral(exp(x)*sin(x)/x, x) + C1*exp(-x)", true},
        {"Derivative(y(x), x) + y(x) - sin(x)/x", "exp(-x)*Integral(exp(x)*cos(x)/x, x) + C1*exp(-x)", false},
        // an integral in another variable whose integrand holds x cannot be differentiated
        {"Derivative(y(x), x)", "Integral(x*t, t)", false},
        {"Derivative(y(x), x)", "Integral(u*t, t)", true},
        {"Derivative(y(x), x, x) + y(x)", "C1*sin(x) + C2*cos(x)", true},
        {"Derivative(y(x), x, x) + a^2*y(x)", "C1*sin(a*x)", true},
        {"Derivative(y(x), x, x) + a^2*y(x)", "C1*sin(x)", false},
        // large terms that cancel leave a wrong answer's remainder below a
        // tolerance relative to their size
        {"Derivative(y(x), x) - 40*exp(40*x) - 1", "exp(40*x) + C1", false},
        {"Derivative(y(x), x) - 20*(x + 3)^19 - 1", "(x + 3)^20 + C1", false},
        {"Derivative(y(x), x) - 20*(x + 3)^19 - 1", "(x + 3)^20 + x + C1", true},
        // the same when collecting cannot merge the big terms: powers and
        // products of exponentials, huge at every sample point
        {"Derivative(y(x), x) - 40*exp(40*x) - 1", "exp(20*x)^2 + C1", false},
        {"Derivative(y(x), x) - 40*exp(40*x) - 1", "exp(20*x)^2 + x + C1", true},
        {"Derivative(y(x), x) - 40*exp(40*x) - 1", "exp(15*x)*exp(25*x) + C1", false},
        {"Derivative(y(x), x) - 40*exp(40*x) - 1", "exp(15*x)*exp(25*x) + x + C1", true},
        {"Derivative(y(x), x) - 60*exp(60*x)*x^2 - 1", "exp(30*x)^2*x^2 + C1", false},
        {"Derivative(y(x), x) - 30*exp(30*x) - 1/1000", "exp(10*x)^3 + C1", false},
        {"Derivative(y(x), x) - 30*exp(30*x) - 1/1000", "exp(10*x)^3 + x/1000 + C1", true},
        {"Derivative(y(x), x, x) - 900*y(x) - 1", "C1*exp(15*x)^2 + C2*exp(-30*x)", false},
        {"Derivative(y(x), x, x) - 900*y(x) - 1", "C1*exp(15*x)^2 + C2*exp(-30*x) - 1/900", true},
        // a small wrong remainder beside terms of moderate size
        {"Derivative(y(x), x) - 12*x^11", "x^12 + x/10^4 + C1", false},
        {"Derivative(y(x), x) - 12*x^11", "x^12 + C1", true},
        // right only while the constants are positive: |C1|*x is C1*x then
        {"x*Derivative(y(x), x) - sqrt(y(x)^2)", "C1*x", false},
        {"Derivative(y(x), x, x) - sqrt(Derivative(y(x), x)^2)", "C1 + C2*exp(x)", false},
        {"Derivative(y(x), x) - sqrt(C1^2)", "C1*x", false},
        // right for every sign: |C1 - x| on both sides of C1
        {"Derivative(y(x), x, x) - Derivative(y(x), x)^2", "C2 - log(sqrt((C1 - x)^2))", true},
        {"Derivative(y(x), x) - y(x)^2", "1/(C1 - x)", true},
        // right for x > 0 only, and on both sides
        {"x*Derivative(y(x), x) - sqrt(x^2)", "x + C1", false},
        {"x*Derivative(y(x), x) - sqrt(x^2)", "sqrt(x^2) + C1", true},
        // a constant taken for a parameter: the sample values of the two
        // must not coincide
        {"Derivative(y(x), x) - a", "C1*x", false},
        {"Derivative(y(x), x) - a*y(x)", "C1*exp(C1*x)", false},
        {"Derivative(y(x), x) - a*y(x)", "C1*exp(a*x)", true},
        {"Derivative(y(x), x, x) - a*b", "C1*C2*x^2/2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.equation) + " with " + c.candidate);
        Ode s;
        EXPECT_EQ(check::check_explicit(s.atoms, s.norm(c.equation), s.dep, s.norm(c.candidate)), c.ok);
    }
}

// A general solution of order n needs C1..Cn with a Wronskian that is not
// identically zero.
TEST(OdeCheck, BasisIndependence) {
    struct Case {
        const char* candidate;
        unsigned order;
        bool ok;
    };
    const Case cases[] = {
        {"(C1 + C2*x)*exp(a*x)", 2, true},
        {"C1*exp(a*x) + C2*exp(a*x)", 2, false},
        {"C1*exp(x) + C2*exp(x + 1)", 2, false},
        {"C1*sin(x) + C2*cos(x) + x^2", 2, true},
        {"C1*sin(x)", 2, false},
        {"C1*x + C2*x^2 + C3*x^3", 3, true},
        {"C1*x + C2*x^2 + C3*(x + x^2)", 3, false},
        {"C1*x + C2*x^2 + C3*x + C3*x^2", 3, false},
        {"C1*cos(x)*exp(x) + C2*sin(x)*exp(x) + C3*exp(-x) + C4*x*exp(-x)", 4, true},
        {"C1*cos(x)*exp(x) + C2*sin(x)*exp(x) + C3*exp(-x) + C4*(sin(x) + cos(x))*exp(x)", 4, false},
        {"C1*exp(C2*x)", 2, true},  // C2 inside a call: derivatives taken again
        {"exp(-x)*Integral(exp(x)*sin(x)/x, x) + C1*exp(-x)", 1, true},
        {"x^2", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        Ode s;
        const zelk_atom::Atom f = s.norm(c.candidate);
        EXPECT_EQ(check::basis_independent(s.atoms, f, s.dep, c.order), c.ok);
        // the same read off the derivatives a check took
        std::vector<zelk_atom::Atom> ds{f};
        for (unsigned k = 0; k < c.order; ++k)
            ds.push_back(zelk_atom::normalize::normalize(s.atoms, zelk_calc::derivative::diff_raw(s.atoms, ds.back(), "x")));
        EXPECT_EQ(check::basis_independent(s.atoms, f, s.dep, c.order, &ds), c.ok);
    }
}

TEST(OdeCheck, ImplicitCandidates) {
    struct Case {
        const char* m;
        const char* n;
        const char* f;
        bool ok;
    };
    const Case cases[] = {
        {"2*x*y", "x^2", "x^2*y", true},
        {"2*x*y", "x^2", "x*y", false},
        {"-x - y", "x", "log(x) - y/x", true},
        {"-y", "1", "log(y) - x", true},
        {"-y", "1", "Integral(1/y, y) - x", true},
        // no usable point: log of a negative number is fine, sqrt(-1) is not a pole, but the
        // unknown function leaves nothing to evaluate
        {"-y", "1", "g(x) + y", false},
        // big terms that collecting leaves apart hide no wrong answer
        {"-40*exp(40*x)", "1", "y - exp(20*x)^2", true},
        {"-40*exp(40*x) - 1", "1", "y - exp(20*x)^2", false},
        {"-40*exp(40*y)", "1", "x - exp(20*y)^2/40", false},
        // y' = |x|: x^2/2 is its integral for x > 0 only
        {"-sqrt(x^2)", "1", "y - x^2/2", false},
        {"-sqrt(x^2)", "1", "y - x*sqrt(x^2)/2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f));
        Ode s;
        EXPECT_EQ(check::check_implicit(s.atoms, s.norm(c.m), s.norm(c.n), s.norm(c.f), "y", "x"), c.ok);
    }
}

TEST(OdeCheck, ImplicitSecondOrderCandidates) {
    struct Case {
        const char* equation;
        const char* f;
        bool ok;
    };
    const Case cases[] = {
        // y'' = y'^3: (y - C1)^2 = -2*x + const, both signs of the root
        {"Derivative(y(x), x, x) - Derivative(y(x), x)^3", "C1*y - y^2/2 - x", true},
        {"Derivative(y(x), x, x) - Derivative(y(x), x)^3", "C1*y - y^2 - x", false},
        {"y(x)*Derivative(y(x), x, x) + Derivative(y(x), x)^2", "y^2 - 2*C1*x", true},
        {"y(x)*Derivative(y(x), x, x) + Derivative(y(x), x)^2", "y^2 - 2*C1*x^2", false},
        // F free of y gives no slope
        {"Derivative(y(x), x, x)", "x", false},
        // every curve solves, but one constant alone is no general answer
        {"Derivative(y(x), x, x)", "y - C1*x", true},
        {"Derivative(y(x), x, x)", "y - x + C1", false},
        {"Derivative(y(x), x, x)", "y - x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.f));
        Ode s;
        EXPECT_EQ(check::check_implicit_second(s.atoms, s.norm(c.equation), s.dep, s.norm(c.f), "y"), c.ok);
    }
}

TEST(OdeCheck, ExponentialAndTrigonometricIntegralsAtRealPoints) {
    // values to 15 places: a wrong series shows past the check's tolerance
    struct Case {
        const char* value;
        const char* want;
    };
    const Case cases[] = {
        {"Si(1)", "946083070367183/10^15"},    {"Si(5)", "1549931244944674/10^15"},
        {"Si(-2)", "-1605412976802695/10^15"}, {"Shi(1)", "1057250875375728/10^15"},
        {"Ci(1)", "337403922900968/10^15"},    {"Ci(5)", "-190029749656644/10^15"},
        {"Chi(1)", "837866940980208/10^15"},   {"Ei(1)", "1895117816355937/10^15"},
        {"Ei(-1)", "-219383934395520/10^15"},  {"Ei(5)", "40185275355803177/10^15"},
        {"li(2)", "1045163780117493/10^15"},   {"li(1/2)", "-378671043061088/10^15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Ode s;
        const std::string diff = std::string(c.value) + " - " + c.want;
        EXPECT_TRUE(check::vanishes_at_samples(s.norm(diff)));
        EXPECT_FALSE(check::vanishes_at_samples(s.norm(diff + " + 1/10^6")));
    }
    // no real value: Ci, Chi at 0 and below, Ei at 0, li at 0 and 1
    Ode s;
    for (const char* none : {"Ci(0)", "Ci(-1)", "Chi(0)", "Ei(0)", "li(1)", "li(0)"})
        EXPECT_FALSE(check::finite_at_sample(s.norm(none))) << none;
    for (const char* some : {"Si(0)", "Shi(0)", "Ci(1/2)", "Ei(-3)"})
        EXPECT_TRUE(check::finite_at_sample(s.norm(some))) << some;
}

TEST(OdeDriver, DeclinesBecomeUnsolvedWithTheSimplifiedEquation) {
    Ode s;
    const zelk_calc::ode::ODEInput in{s.norm("Derivative(y(x), x) - y(x) + 0*x"), s.y, "x"};
    ODESolution forced = zelk_calc::ode::dsolve(s.atoms, in, static_cast<std::uint8_t>(zelk_calc::ode::ODEType::Bernoulli));
    EXPECT_EQ(forced.tag, ODESolution::Tag::Unsolved);
    ASSERT_EQ(forced.atoms.size(), 1u);
    EXPECT_EQ(show(forced.atoms[0]), s.canon("Derivative(y(x), x) - y(x)"));
    ODESolution solved = zelk_calc::ode::dsolve(s.atoms, in, zelk_calc::ode::kNoHint);
    EXPECT_EQ(solved.tag, ODESolution::Tag::Explicit);
    ODESolution second = zelk_calc::ode::dsolve(s.atoms, {s.norm("Derivative(y(x), x, x)^2 + y(x)"), s.y, "x"},
                                                zelk_calc::ode::kNoHint);
    EXPECT_EQ(second.tag, ODESolution::Tag::Unsolved);
}

}  // namespace
