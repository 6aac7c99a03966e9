// The structural predicates of ODE classification, the split into M and N,
// replacement by printed form and the linear reading a1*y' + a0*y + b*y^n + f.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/util.hpp"

namespace {

using zelk_atom::Atom;
namespace classify = zelk_calc::ode::classify;
namespace util = zelk_calc::ode::util;
namespace first_order = zelk_calc::ode::first_order;

// Each test builds its own fixture, so every case starts with fresh atoms; y is the call y(x), and
// every predicate below is asked about it together with the variable name "x".
struct Ode : zelk_test::Store {
    Atom y = atoms.fun("y", {atoms.var("x")});
};

// Expected strings are compared against this printed form, including the parentheses the printer
// puts around powers and calls, such as "(y^2)".
std::string show(Atom a) { return zelk_atom::to_string(a); }

TEST(OdePredicates, ShapesOfTerms) {
    // One row holds the expected answers of all five predicates for one expression, in the order
    // the loop checks them.
    struct Case {
        const char* text;
        bool contains, first_degree, linear, nonlinear;
        unsigned order;
    };
    // Example: "Derivative(y(x), x)^2 + y(x)" holds y', is neither first degree nor linear because
    // y' is squared, is flagged nonlinear, and has order 1; the product y'*y'' is neither linear
    // nor flagged nonlinear, so the last two columns are not complements.
    const Case cases[] = {
        {"x*y(x)", false, true, true, false, 0},
        {"Derivative(y(x), x) + x*y(x)", true, true, true, false, 1},
        {"Derivative(y(x), x, x)*x^2 - y(x)", true, true, true, false, 2},
        {"Derivative(y(x), x)^2 + y(x)", true, false, false, true, 1},
        {"Derivative(y(x), x)*Derivative(y(x), x, x)", true, false, false, false, 2},
        {"sin(Derivative(y(x), x))", true, false, true, false, 1},
        {"sin(Derivative(y(x), x)^2)", true, false, false, true, 1},
        {"x^Derivative(y(x), x)", true, false, true, false, 1},
        {"Derivative(y(x), x)^k", true, false, false, true, 1},
        // derivatives in another variable, or of another function, do not count
        // other calls are never first degree
        {"Derivative(y(x), t)^2 + Derivative(z(x), x)", false, false, true, false, 0},
        {"Derivative(y(x), x, x, x, x)", true, true, true, false, 4},
    };
    for (const Case& c : cases) {
        // One loop covers every row, so the trace tags each failure with the expression that
        // caused it.
        SCOPED_TRACE(c.text);
        Ode s;
        Atom e = s.raw(c.text);
        EXPECT_EQ(util::contains_func_inner(e, s.y, "x"), c.contains);
        EXPECT_EQ(util::is_func_first_degree(e, s.y, "x"), c.first_degree);
        EXPECT_EQ(util::is_linear_inner(e, s.y, "x"), c.linear);
        EXPECT_EQ(classify::has_nonlinear_func_term(e, s.y, "x"), c.nonlinear);
        // The order is the highest derivative of y taken in x; the first row, with no derivative,
        // gives 0.
        EXPECT_EQ(util::ode_order_inner(e, s.y, "x"), c.order);
    }
}

// Strict linearity counts y itself: y*y' is no coefficient times y'.
TEST(OdePredicates, StrictLinearity) {
    // Only the first row is linear: its coefficients x and -sin(x) and the free term exp(x) hold
    // no y, while every other row has y or y' under a power, a call, an exponent or a product with
    // another derivative.
    const std::pair<const char*, bool> cases[] = {
        {"Derivative(y(x), x, x) + x*Derivative(y(x), x) - sin(x)*y(x) + exp(x)", true},
        {"Derivative(y(x), x, x) - 2*y(x)*Derivative(y(x), x)", false},
        {"Derivative(y(x), x) + y(x)^2", false},
        {"Derivative(y(x), x, x) + sin(y(x))", false},
        {"x^Derivative(y(x), x)", false},
        {"Derivative(y(x), x)*Derivative(y(x), x, x)", false},
    };
    for (const auto& [text, linear] : cases) {
        SCOPED_TRACE(text);
        Ode s;
        // Unlike is_linear_inner above, which accepts sin(y') and x^y', this stricter check
        // rejects x^Derivative(y(x), x).
        EXPECT_EQ(util::is_linear(s.raw(text), s.y, "x"), linear);
    }
}

TEST(OdePredicates, DegreesAndCauchyEulerTerms) {
    struct Case {
        const char* text;
        std::int64_t degree;
        bool ce;
    };
    // In these rows the degree adds the power of x to the power of y, e.g. x^2*y'' gives 3 and
    // x*y*x gives 3, while a Cauchy-Euler term is true for x^k times the k-th derivative and for
    // y' alone, and false once the power of x exceeds the order.
    const Case cases[] = {
        {"x*y(x)", 2, false},  // y with a factor that holds x
        {"y(x)^3", 3, false},
        {"sin(x)", 0, false},
        {"x + (y(x) + 1)", 1, false},
        {"x^2*Derivative(y(x), x, x)", 3, true},
        {"3*x*Derivative(y(x), x)", 2, true},
        {"x^3*Derivative(y(x), x, x)", 4, false},
        {"5*y(x)", 1, true},
        {"Derivative(y(x), x)", 1, true},
        {"x*y(x)*x", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ode s;
        // These cases are normalized before the predicates see them, whereas the extra checks
        // below use raw parses.
        Atom e = s.norm(c.text);
        EXPECT_EQ(classify::term_degree(e, s.y, "x"), c.degree);
        EXPECT_EQ(classify::is_ce_term(e, s.y, "x"), c.ce);
    }
    Ode s;
    // A bare number counts as a Cauchy-Euler term, a bare x does not.
    EXPECT_TRUE(classify::is_ce_term(s.raw("7"), s.y, "x"));
    EXPECT_FALSE(classify::is_ce_term(s.raw("x"), s.y, "x"));
}

// y itself or one of its derivatives in x, of any order; not another
// function, not y at another point, not a power or product holding y.
TEST(OdePredicates, FuncOrDerivative) {
    const std::pair<const char*, bool> cases[] = {
        {"y(x)", true},          {"Derivative(y(x), x)", true}, {"Derivative(y(x), x, x, x)", true},
        {"Derivative(y(x), t)", false}, {"Derivative(z(x), x)", false}, {"z(x)", false},
        {"y(t)", false},         {"y(x)^2", false},             {"x*y(x)", false},
        {"x", false},            {"Derivative(y(x))", false},
    };
    for (const auto& [text, expected] : cases) {
        Ode s;
        // The expression is streamed into the failure message here instead of a scoped trace.
        EXPECT_EQ(classify::is_func_or_derivative(s.raw(text), s.y, "x"), expected) << text;
    }
}

TEST(OdePredicates, SearchesByPrintedForm) {
    Ode s;
    Atom e = s.raw("sin(y(x)) + tan(x)");
    EXPECT_TRUE(first_order::contains_str(e, "y(x)"));
    // Matching is by whole printed subterms: "y" is part of the printed "y(x)" but is no subterm
    // of its own.
    EXPECT_FALSE(first_order::contains_str(e, "y"));  // whole texts, not substrings
    EXPECT_TRUE(first_order::contains_fun_named(e, "tan"));
    // Only call heads are matched, and x is a variable, not a call.
    EXPECT_FALSE(first_order::contains_fun_named(e, "x"));
    // Every y(x) becomes the variable y, including the one inside sin.
    Atom r = classify::replace_atom(s.atoms, s.raw("y(x)^2 + sin(y(x))*x"), s.y, s.atoms.var("y"));
    EXPECT_EQ(show(r), "(y^2) + ((sin(y))*x)");
}

TEST(OdeSplit, MAndN) {
    struct Case {
        const char* text;
        // Rows with nullptr expect split_mn to return no value; otherwise M is the part without y'
        // and N is the factor multiplying y', e.g. 2*x*y + x^2*y' gives M = 2*x*(y(x)) and N =
        // (x^2).
        const char* m;  // nullptr: no split
        const char* n;
    };
    const Case cases[] = {
        {"2*x*y(x) + x^2*Derivative(y(x), x)", "2*x*(y(x))", "(x^2)"},
        {"Derivative(y(x), x) - y(x)", "-1*(y(x))", "1"},
        {"Derivative(y(x), x)*Derivative(y(x), x) + y(x)", nullptr, nullptr},
        {"Derivative(y(x), x)*sin(Derivative(y(x), x)) + y(x)", nullptr, nullptr},
        {"Derivative(y(x), x)^2 + y(x)", nullptr, nullptr},
        {"Derivative(y(x), x)", nullptr, nullptr},  // no M
        {"x + y(x)", nullptr, nullptr},             // no N
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ode s;
        auto mn = classify::split_mn(s.atoms, s.norm(c.text), s.y, "x");
        // ASSERT returns from the whole test, so a mismatch here skips every later row.
        ASSERT_EQ(mn.has_value(), c.m != nullptr);
        if (!mn) continue;
        EXPECT_EQ(show(mn->first), c.m);
        EXPECT_EQ(show(mn->second), c.n);
    }
    // a single remaining factor still makes a product node
    Ode s;
    auto mn = classify::split_mn(s.atoms, s.norm("3*Derivative(y(x), x) + y(x)"), s.y, "x");
    ASSERT_TRUE(mn);
    EXPECT_TRUE(mn->second.is_mul());
    // same() compares structure, so a bare 3 would fail this check where a one-factor product
    // passes.
    EXPECT_TRUE(mn->second.same(s.atoms.mul({s.atoms.num(3)})));
}

TEST(OdeLinearReading, PartsOrNone) {
    struct Case {
        const char* text;
        // For example, y' + y - y^2 reads as a1 = 1, a0 = 1, b = -1, f = 0, n = 2; the two x*y
        // terms of the second row are gathered into a0 = 2*x.
        const char* parts;  // "a1 | a0 | b | f | n", nullptr: no reading
    };
    const Case cases[] = {
        {"Derivative(y(x), x) - y(x)", "1 | -1 | 0 | 0 | -"},
        {"x*Derivative(y(x), x) + x*y(x) - 1 + x*y(x)", "x | 2*x | 0 | -1 | -"},
        {"Derivative(y(x), x) + y(x) - y(x)^2", "1 | 1 | -1 | 0 | 2"},
        {"Derivative(y(x), x) - x*y(x)^-1", "1 | 0 | -1*x | 0 | -1"},
        {"Derivative(y(x), x) + y(x)^2 + y(x)^3", nullptr},  // two exponents
        {"Derivative(y(x), x) - y(x)^(1/2)", "1 | 0 | -1 | 0 | 1/2"},
        {"Derivative(y(x), x) + y(x) - x*sqrt(y(x))", "1 | 1 | -1*x | 0 | 1/2"},
        {"Derivative(y(x), x) - y(x)^(1/2) + y(x)^(1/3)", nullptr},
        {"Derivative(y(x), x)^2 + y(x)", nullptr},
        {"y(x)*Derivative(y(x), x) + x", nullptr},
        {"Derivative(y(x), x) + sin(y(x))", nullptr},
        {"Derivative(y(x), x, x) + y(x)", nullptr},
        {"y(x) + x", nullptr},  // no y' at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ode s;
        util::DependentFunction dep(s.y, "x");
        auto r = first_order::read_linear(s.atoms, s.norm(c.text), dep);
        ASSERT_EQ(r.has_value(), c.parts != nullptr);
        if (!r) continue;
        // n is optional: "-" when there is no power term, only the numerator when it is whole,
        // else numerator/denominator, so sqrt(y) prints as 1/2.
        std::string got = show(r->a1) + " | " + show(r->a0) + " | " + show(r->b) + " | " + show(r->f) + " | " +
                          (!r->n                 ? std::string("-")
                           : r->n->is_integer() ? util::to_string(r->n->num())
                                                : util::to_string(r->n->num()) + "/" + util::to_string(r->n->den()));
        EXPECT_EQ(got, c.parts);
    }
}

TEST(OdeClassify, FirstAndHigherOrderLists) {
    struct Case {
        const char* text;
        const char* names;
    };
    const Case cases[] = {
        // exact after the factor exp(-x)
        {"Derivative(y(x), x) - y(x)", "LinearFirst Separable Exact Homogeneous PowerSeries"},
        // not linear: exact after x^-2, homogeneous of degree 2
        {"x^2 - 2*x*y(x)*Derivative(y(x), x) + y(x)^2", "Separable Exact Homogeneous PowerSeries"},
        // a negative leading coefficient
        {"x + y(x) - x*Derivative(y(x), x)", "LinearFirst Separable Exact Homogeneous PowerSeries"},
        // M/N = (x + y)/(y - x): homogeneous, with no integrating factor in x or y alone
        {"x + y(x) + (y(x) - x)*Derivative(y(x), x)", "Separable Homogeneous PowerSeries"},
        {"Derivative(y(x), x) - x - y(x)^2", "Bernoulli Separable PowerSeries"},  // Riccati
        {"Derivative(y(x), x)^2 + y(x)", "Separable"},
        {"Derivative(y(x), x) + y(x) - y(x)^2", "Bernoulli Separable Exact PowerSeries"},
        {"2*x*y(x) + x^2*Derivative(y(x), x)", "LinearFirst Separable Exact Homogeneous PowerSeries"},
        {"x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)",
         "CauchyEuler ReductionOfOrder PowerSeries"},
        {"Derivative(y(x), x, x) + y(x) - x", "LinearConstantCoeff ReductionOfOrder PowerSeries"},
        {"Derivative(y(x), x, x)^2 + x*y(x)", ""},
        // nonlinear without y itself (u = y' lowers it) or without x (y' = p(y))
        {"Derivative(y(x), x, x) + Derivative(y(x), x)^2", "ReductionOfOrder"},
        {"Derivative(y(x), x, x)^2 + y(x)", "ReductionOfOrder"},
        {"y(x)*Derivative(y(x), x, x) - Derivative(y(x), x)^2", "ReductionOfOrder"},
        // u = y'' lowers the order by 2
        {"Derivative(y(x), x, x, x) - Derivative(y(x), x, x)^2", "ReductionOfOrder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Ode s;
        std::string got;
        // The type list is joined with single spaces in the order classify_ode returns it, so the
        // expected strings also fix that order, and an empty string means no type applies.
        for (auto t : classify::classify_ode(s.atoms, {s.norm(c.text), s.y, "x"})) {
            if (!got.empty()) got += ' ';
            got += classify::name(t);
        }
        EXPECT_EQ(got, c.names);
    }
}

}  // namespace

namespace {

// A raw chain a + b + c + ... nests once per term: the walks must not recurse.
TEST(OdePredicates, LongRawChainsAreWalkedIteratively) {
    Ode s;
    Atom term = s.raw("x*y(x)");
    Atom chain = s.raw("Derivative(y(x), x)");
    // Each pass wraps the previous chain as the first argument of a new sum, giving 50000 levels
    // of nesting with y' at the bottom; a walk that recursed once per level could overflow the
    // stack.
    for (int i = 0; i < 50000; ++i) chain = s.atoms.add({chain, term});
    EXPECT_TRUE(zelk_calc::ode::util::contains_func_inner(chain, s.y, "x"));
    // The many x*y(x) terms add no order, so only the single y' at the bottom sets it to 1.
    EXPECT_EQ(zelk_calc::ode::util::ode_order_inner(chain, s.y, "x"), 1u);
    EXPECT_TRUE(zelk_calc::ode::util::is_linear_inner(chain, s.y, "x"));
    EXPECT_FALSE(classify::has_nonlinear_func_term(chain, s.y, "x"));
    // "x*(y(x))" is the printed form of the repeated term, found by a whole-subterm match.
    EXPECT_TRUE(first_order::contains_str(chain, "x*(y(x))"));
    Atom replaced = classify::replace_atom(s.atoms, chain, s.y, s.atoms.var("y"));
    EXPECT_FALSE(first_order::contains_str(replaced, "y(x)"));
}

}  // namespace
