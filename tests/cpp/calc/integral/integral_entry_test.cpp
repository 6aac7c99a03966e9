// The elementary pass: table cases, linearity, the depth limit, folding of
// squares, and the inputs that must go to the driver.
#include <string>

#include <gtest/gtest.h>

#include "../../rewrite/deep_inputs.hpp"
#include "atom/print.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/driver.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");

Atom pass(zelk_test::Store& s, Atom f, unsigned depth = 0) {
    in::CHAIN_ENTRIES = 0;
    // Without the rule table, so that every stage past the pass declines.
    return in::integrate_raw(s.atoms, f, kX, in::IntegrateCall{.depth = depth, .rules = false});
}

// Results compared as normal forms of the expected text; "I" stands for
// the unevaluated integral of the input.
TEST(IntegralEntry, ElementaryPassTable) {
    zelk_test::Store s;
    in::StageStubs none({});
    const struct {
        const char* f;
        const char* r;
    } cases[] = {
        {"x", "x^2*2^-1"},
        {"5", "5*x"},
        {"y", "y*x"},
        {"x^-1", "log(x)"},
        {"(2*x + 3)^-1", "log(2*x + 3)/2"},
        {"x^(1/2)", "x^(3/2)/(3/2)"},
        {"(2*x + 1)^(1/2)", "2*(2*x + 1)^(3/2)/(2*3)"},
        {"(2*x + 1)^(-1/2)", "2*(2*x + 1)^(1/2)/2"},
        {"x^(-3/2)", "x^(-1/2)/(-1/2)"},
        {"(3*x)^4", "(3*x)^5/15"},
        {"sin(3*x + 1)", "-cos(3*x + 1)/3"},
        {"sin(x + 1)", "-cos(x + 1)"},
        {"cos(2*x)", "sin(2*x)/2"},
        {"exp(x*y)", "exp(x*y)/y"},
        {"log(x)", "x*(log(x) - 1)"},
        {"3*sin(x)", "3*(-cos(x))"},
        {"x + sin(x)", "x^2/2 - cos(x)"},
        {"x + f(x)", "x^2/2 + Integral(f(x), x)"},
        {"x^2 + 2*x + 1", "(x + 1)^3/3"},
        {"2*y*x^3", "2*y*x^4/4"},
        // Not the table's: the driver (all stages declining here) answers Integral.
        // The driver's heuristic stage, by parts with dv = dx.
        {"log(2*x)", "x*log(2*x) - x"},
        {"log(x + 1)", "x*log(x + 1) - (x - log(x + 1))"},
        // A call free of x is a constant.
        {"sin(y)", "x*sin(y)"},
        {"sin(y + 1)", "x*sin(y + 1)"},
        {"(y + 1)^2", "x*(1 + 2*y + y^2)"},  // the symbolic-parameter stage
        {"y^2", "x*y^2"},
        {"x*exp(x)", "(x - 1)*exp(x)"},  // the driver's Risch stage
        {"x^x", "I"},
        {"x^(1/x)", "I"},
        {"sin(x, y)", "I"},
        {"log(x, y)", "I"},
        {"exp(x, 2)", "I"},
        {"f()", "x*f()"},
        // Not folded under sqrt: the square-root stage's closed form, not (x + 1)^2/2.
        {"sqrt(x^2 + 2*x + 1)", "(2*x + 2)*sqrt(x^2 + 2*x + 1)/4"},
        // Exponents at the ends of the range: n + 1 and p + k are checked.
        {"x^9223372036854775807", "I"},
        {"(2*x + 1)^9223372036854775807", "I"},
        {"x^(-9223372036854775808)", "x^(-9223372036854775807)/(-9223372036854775807)"},
        {"(-9223372036854775808)*x", "(-9223372036854775808)*x^2/2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        Atom f = s.norm(c.f);
        Atom r = pass(s, f);
        Atom want = std::string(c.r) == "I" ? s.norm(in::fallback(s.atoms, f, kX)) : s.norm(c.r);
        EXPECT_EQ(s.norm(r), want) << r;
    }
    // The elementary pass declines x^(p/2) (p/2 + 1 overflows); the binomial
    // stage's t^2 = x gives 2*t*t^p, integrated with its exponents unwrapped:
    // the answer equals x^(p/2 + 1)/(p/2 + 1), which no double can check.
    Atom r = pass(s, s.norm("x^(9223372036854775807/2)"));
    EXPECT_FALSE(in::contains_integral(r)) << r;
    EXPECT_EQ(zelk_atom::to_string(r).find("-9223372036854775808"), std::string::npos) << r;
}

// Raw shapes the later integrators read.
TEST(IntegralEntry, ElementaryPassBuildsRawShapes) {
    zelk_test::Store s;
    const struct {
        const char* f;  // raw
        const char* r;  // printed raw result
    } cases[] = {
        {"x", "(x^2)*(2^-1)"},
        {"x^0", "x"},
        {"sin(x)^0", "x"},
        {"x^2", "(x^3)*(3^-1)"},
        {"sin(x)", "-1*(cos(x))"},
        {"log(x)", "x*((log(x)) + -1)"},
        {"(2*x + 3)^-1", "(log((2*x) + 3))*((0 + (1*2))^-1)"},
        {"x^(3^-1)", "(x^(4*(3^-1)))*((4*(3^-1))^-1)"},
        {"(2*x + 1)^(1*2^-1)", "(((2*x) + 1)^(3*(2^-1)))*2*(((0 + (1*2))*3)^-1)"},
        {"x^((-1)*1^-1)", "Integral(x^(-1*(1^-1)), x)"},  // p + k = 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(zelk_atom::to_string(pass(s, s.raw(c.f))), c.r);
    }
}

TEST(IntegralEntry, DepthLimitAndRepeatedProducts) {
    zelk_test::Store s;
    // By parts, the product-to-sum prepass or the parity substitution would
    // integrate the product.
    auto nothing = [](zelk_atom::AtomArena&, Atom, Symbol) -> std::optional<Atom> { return std::nullopt; };
    in::StageStubs none(
        {{in::Stage::Heuristic, nothing},
         {in::Stage::TrigReduce, nothing},
         {in::Stage::KernelSubst, nothing},
         {in::Stage::TrigKernel, nothing}});
    Atom f = s.norm("sin(x)*cos(x)");
    // From depth 9 the pass answers at once, without the driver.
    Atom r = pass(s, f, 9);
    EXPECT_EQ(r, in::fallback(s.atoms, f, kX));
    EXPECT_EQ(in::CHAIN_ENTRIES, 0u);
    // A product of varying factors reaches the driver once, not once per
    // level of the pass.
    (void)pass(s, f, 0);
    EXPECT_EQ(in::CHAIN_ENTRIES, 1u);
    // A sum is never handed over whole: each failing term is.
    (void)pass(s, s.norm("x*exp(x) + f(x) + x"), 8);
    EXPECT_EQ(in::CHAIN_ENTRIES, 2u);
}

TEST(IntegralEntry, FoldsThreeTermSquares) {
    zelk_test::Store s;
    const struct {
        const char* f;
        const char* r;  // "" when left alone
    } cases[] = {
        {"x^2 + 2*x + 1", "(1 + x)^2"},
        {"x^2 + 2*x*y + y^2", "(x + y)^2"},
        {"4*x^2 + 4*x + 1", "(1 + 2*x)^2"},
        {"x^2 - 2*x + 1", ""},          // -2*x: no pair's doubled product matches (no sign search)
        {"x^2 + 3*x + 1", ""},
        {"y^2 + 2*y + 1", ""},          // the pair sum is free of x
        {"x^2 + y + 1", ""},
        {"x + y + 1", ""},              // fewer than two square terms
        {"sin(x^2 + 2*x + 1)", "sin((1 + x)^2)"},
        {"sqrt(x^2 + 2*x + 1)", ""},
        {"2^(x^2 + 2*x + 1)", "2^((1 + x)^2)"},
        {"(x^2 + 2*x + 1)^y", ""},      // base of a non-numeric power
        {"(x^2 + 2*x + 1)^3", "((1 + x)^2)^3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        Atom f = s.norm(c.f);
        Atom r = in::fold_linear_squares(s.atoms, f, kX, true);
        if (*c.r == '\0') {
            EXPECT_EQ(s.norm(r), f) << r;
        } else {
            EXPECT_EQ(zelk_atom::to_string(r), zelk_atom::to_string(s.raw(c.r)));
        }
    }
    Atom sq = s.norm("x^2 + 2*x + 1");
    EXPECT_EQ(in::fold_linear_squares(s.atoms, sq, kX, false), sq);
    // One shared subterm, folded only where its place allows.
    EXPECT_EQ(s.norm(in::fold_linear_squares(s.atoms, s.norm("sqrt(x^2 + 2*x + 1)*sin(x^2 + 2*x + 1)"), kX, true)),
              s.norm("sqrt(x^2 + 2*x + 1)*sin((1 + x)^2)"));
    EXPECT_EQ(s.norm(in::fold_linear_squares(s.atoms, s.norm("(x^2 + 2*x + 1)^y*(x^2 + 2*x + 1)^3"), kX, true)),
              s.norm("(x^2 + 2*x + 1)^y*((1 + x)^2)^3"));
}

// The top-level entry: normal forms, simplified.
TEST(IntegralEntry, TopLevelResults) {
    zelk_test::Store s;
    in::StageStubs none({});
    const struct {
        const char* f;
        const char* r;
    } cases[] = {
        {"x^2 + 2*x + 1", "(1 + x)^3/3"},
        {"3*sin(x)", "-3*cos(x)"},
        {"x*exp(x)", "(x - 1)*exp(x)"},
        {"x*exp(x^2)", "exp(x^2)/2"},  // the Risch stage
        {"x + f(x)", "x^2/2 + Integral(f(x), x)"},
        {"sin(y)", "x*sin(y)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(in::integrate_with_options(s.atoms, s.raw(c.f), kX, true), s.norm(c.r));
    }
    // By name, as the ODE solver calls it: any name is a variable.
    EXPECT_EQ(in::integrate_with_options(s.atoms, s.raw("y*v"), "v", false), s.norm("y*v^2/2"));
}

// Inputs at the nesting limit integrate, or end as Integral, on a small stack.
TEST(IntegralEntry, DeepestInputsOnASmallStack) {
    for (const std::string& text : zelk_test::deepest_texts()) {
        SCOPED_TRACE(text.substr(0, 24));
        zelk_test::on_stack(zelk_test::kSmallStack, [&] {
            zelk_test::Store s;
            for (bool rules : {true, false}) {
                try {
                    (void)in::integrate_with_options(s.atoms, s.raw(text), kX, rules);
                } catch (const zelk_atom::DepthError&) {
                    // a result one level deeper than the limit is refused, not a crash
                }
            }
            Atom raw = s.raw(text);
            (void)in::node_count(raw);
            (void)in::contains_integral(raw);
            (void)in::fold_linear_squares(s.atoms, raw, kX, true);
            (void)in::replace_symbol(s.atoms, raw, kX, s.atoms.var("t"));
            (void)in::linear_form(s.atoms, raw, kX);
            (void)in::structural_sqrt(s.atoms, raw);
        });
    }
}

}  // namespace
