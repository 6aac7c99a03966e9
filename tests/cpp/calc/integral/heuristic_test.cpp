// The heuristic stage: its four methods (answers differentiated back and
// compared with the integrand), its declines, the square-root readers, the
// walkers of the substitutions and their visit budget.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/heuristic.hpp"
#include "calc/terms/collect.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_atom::to_string;
namespace he = zelk_calc::integral::heuristic;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");

// Subtracts b from a, normalizes and collects like terms, so the values count as equal only when
// everything cancels to the number 0; answers that differ by a nonzero constant are not equal
// here.
bool same_value(zelk_test::Store& s, Atom a, Atom b) {
    return zelk_calc::terms::collect_terms(s.atoms, s.norm(s.atoms.add({a, s.atoms.mul({s.atoms.num(-1), b})})))
        .is_num(0);
}

// The stage as a top-level call makes it: with full budgets.
std::optional<Atom> heuristic(zelk_test::Store& s, Atom f, unsigned depth = 0) {
    // Calling the stage directly skips the entry that refills the per-thread budgets, and several
    // calls share one test, so each call refills them first; otherwise an earlier call's spent
    // work could make this one decline.
    in::reset_budgets();
    return he::heuristic_integrate(s.atoms, f, kX, depth);
}

TEST(Heuristic, MethodsIntegrateAndDifferentiateBack) {
    // Each case gives the integrand, the expected answer or "" for none, and two values of x; the
    // values keep the root real where it needs to be, as 0.7 keeps 1 - x^2 positive and 0.6 keeps
    // x^2 - y^2 away from zero for the parameter's value. The 2^60 case has the exact root 2^30.
    const zelk_test::IntegrandCase cases[] = {
        // By parts.
        {"x*exp(x)", "x*exp(x) - exp(x)", 0.3, 1.7},
        {"x*log(x)", "", 0.3, 1.7},
        {"3*x*cos(x)", "3*(x*sin(x) + cos(x))", 0.3, 1.7},
        {"x^2*sin(x)", "", 0.3, 1.7},
        {"y*x*atan(x)", "", 0.3, 1.7},
        // Square-root patterns.
        {"(4 - x^2)^(-1/2)", "asin(x/2)", 0.3, 1.7},
        {"(1 - x^2)^(-1/2)", "asin(x)", 0.3, 0.7},
        {"(x^2 + y^2)^(-1/2)", "asinh(x/y)", 0.3, 1.7},
        {"(x^2 - y^2)^(-1/2)", "acosh(x/y)", 0.6, 1.7},
        {"(x^2 + 9)^(1/2)", "(x*(x^2 + 9)^(1/2) + 9*asinh(x/3))/2", 0.3, 1.7},
        {"(4 - x^2)^(1/2)", "", 0.3, 1.7},
        {"(x^2 - y^2)^(1/2)", "", 0.6, 1.7},
        {"(1152921504606846976 - x^2)^(-1/2)", "asin(x/1073741824)", 0.3, 1.7},
        // Half-angle.
        {"sin(x)/(2 + cos(x))", "", 0.3, 1.7},
        {"1/(2 + cos(x))", "", 0.3, 1.7},
        {"1/(3 + sin(2*x))", "", 0.3, 0.7},
        // Euler.
        {"1/sqrt(x^2 + 2)", "", 0.3, 1.7},
        {"x/sqrt(x^2 + 2*x + 5)", "", 0.3, 1.7},
        {"1/sqrt(4 - x^2)", "", 0.3, 1.7},
    };
    // Every answer goes through heuristic() at depth 0, and same_value is the equality the checker
    // uses.
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        cases, [](zelk_test::Store& s, Atom f) { return heuristic(s, f, 0); }, same_value);
}

TEST(Heuristic, RawShapes) {
    zelk_test::Store s;
    // The constant factor multiplies the by-parts sum from outside.
    auto r = heuristic(s, s.norm("3*x*cos(x)"), 0);
    // The factor 3 is pulled out before integrating by parts, so the answer is a product of
    // exactly two arguments: the number and the by-parts sum.
    ASSERT_TRUE(r && r->is_mul() && r->args().size() == 2);
    EXPECT_TRUE(r->args()[0].is_num(3));
    EXPECT_TRUE(r->args()[1].is_add());
    // k^2 stays a power of k, also for k = 1.
    const Atom f = s.norm("(1 - x^2)^(1/2)");
    r = heuristic(s, f, 0);
    ASSERT_TRUE(r);
    // The expected form is compared through its printed raw text, so the unfolded 1^2 and the 2^-1
    // factor must appear exactly as built.
    EXPECT_EQ(to_string(*r), to_string(s.raw("(x*" + to_string(f) + " + 1^2*asin(x))*2^-1")));
}

TEST(Heuristic, Declines) {
    const char* cases[] = {
        "(x^2 - 9)^(-1/2)",                    // -9 is a number, not -1 times a square
        "(x^2 + 2)^(-1/2)",                    // power form: Euler finds no sqrt to replace
        "sqrt(2 - x^2)^-1",                    // no root of -1, 2 no square
        "sqrt(y*x^2 + 1)",                     // symbolic x^2 coefficient
        "(1152921504606846977 - x^2)^(-1/2)",  // 2^60 + 1 is no square
        "tan(x)",                              // only sin and cos may hold x
        "sin(x) + sin(1)",                     // a sine of another argument
        "_t*sin(x)/(2 + cos(x))",              // the substitution name is taken
        "sin(x)^300/(2 + cos(x))",             // past the substitution's work budget
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        // Each integrand gets its own store, so no earlier case's atoms or answers carry over.
        auto r = heuristic(s, s.norm(text), 0);
        // The streamed message is evaluated only when the expectation fails, that is only when r
        // holds a value, so dereferencing it there is sound.
        EXPECT_FALSE(r) << to_string(*r);
    }
    // By parts only below heuristic depth 2.
    zelk_test::Store s;
    // The depth argument gates integration by parts: it is still tried at depth 1 and skipped at
    // depth 2.
    EXPECT_TRUE(heuristic(s, s.norm("x*exp(x)"), 1));
    EXPECT_FALSE(heuristic(s, s.norm("x*exp(x)"), 2));
}

// The table shows the order: log 0, inverse functions 1, algebraic terms and symbols 2,
// trigonometric and hyperbolic 3, exp 4, and anything else (numbers, sums, sqrt) 5. A product
// scores its lowest factor, as x*exp(x) gives 2, and an integer power scores its base.
TEST(Heuristic, LiateScore) {
    const std::pair<const char*, unsigned> cases[] = {
        {"log(x)", 0},      {"ln(x)", 0},         {"acot(x)", 1},       {"atanh(x)", 1},    {"x", 2},
        {"(x^2)^3", 2},     {"cosh(x)", 3},       {"cot(x)", 3},        {"exp(x)", 4},      {"sqrt(x)", 5},
        {"3", 5},           {"x + 1", 5},         {"x*exp(x)", 2},      {"log(x)^2", 0},    {"(x*sin(x))^2", 2},
        {"(exp(x)*3)^2", 4}, {"(x + 1)^2", 5},   {"y", 2},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        EXPECT_EQ(he::liate_score(s.raw(text)), want);
    }
    zelk_test::Store s;
    // A product with no factors scores 5, like a constant.
    EXPECT_EQ(he::liate_score(s.atoms.mul(std::span<const Atom>{})), 5u);  // an empty product
}

TEST(Heuristic, SquareRootReaders) {
    zelk_test::Store s;
    auto& a = s.atoms;
    const Atom u = s.raw("x^2 + 1");
    const Atom half = s.raw("2^-1");
    const Atom minus_half = a.mul({a.num(-1), half});
    // The exponent -1/2 is accepted as the product (-1)*(1/2) in either order, and also as a
    // reciprocal of a square root.
    EXPECT_EQ(he::get_sqrt_base(a.pow(u, minus_half)), u);
    EXPECT_EQ(he::get_sqrt_base(a.pow(u, a.mul({half, a.num(-1)}))), u);
    EXPECT_EQ(he::get_sqrt_base(a.pow(a.pow(u, half), a.num(-1))), u);
    // A plain square root and the sqrt function are not read as the reciprocal form.
    EXPECT_FALSE(he::get_sqrt_base(a.pow(u, half)));
    EXPECT_FALSE(he::get_sqrt_base(a.fun("sqrt", {u})));
    // The positive reader takes only 1/2 times 1; 3/2 is refused.
    EXPECT_EQ(he::get_sqrt_base_positive(a.pow(u, a.mul({half, a.num(1)}))), u);
    EXPECT_FALSE(he::get_sqrt_base_positive(a.pow(u, a.mul({half, a.num(3)}))));

    EXPECT_EQ(to_string(*he::extract_square_base(a, s.raw("y^2"), kX)), "y");
    EXPECT_EQ(to_string(*he::extract_square_base(a, s.raw("49"), kX)), "7");
    // 3037000499^2 still fits in a signed 64-bit value, so the exact root is found at the top of
    // that range.
    EXPECT_EQ(to_string(*he::extract_square_base(a, a.num(3037000499LL * 3037000499LL), kX)), "3037000499");
    EXPECT_FALSE(he::extract_square_base(a, s.raw("x^2"), kX));
    EXPECT_FALSE(he::extract_square_base(a, s.raw("0"), kX));
    // A floating square root of 2^60 + 1 rounds to 2^30, so the candidate root has to be squared
    // again and compared exactly before it is accepted.
    EXPECT_FALSE(he::extract_square_base(a, a.num((1LL << 60) + 1), kX));  // its double root is 2^30

    const Atom minus_x2 = s.raw("-1*x^2");
    EXPECT_EQ(to_string(*he::match_subtracted_squares(a, s.raw("y^2"), minus_x2, kX)), "y");
    // Only a coefficient of exactly -1 on x^2 matches.
    EXPECT_FALSE(he::match_subtracted_squares(a, s.raw("y^2"), s.raw("-2*x^2"), kX));
    EXPECT_EQ(to_string(*he::match_sum_squares_pattern(a, s.raw("16 + x^2"), kX)), "4");
    EXPECT_FALSE(he::match_sum_squares_pattern(a, s.raw("x^2 + x"), kX));
    // The sum must have exactly two terms: x^2 and a square free of x.
    EXPECT_FALSE(he::match_sum_squares_pattern(a, s.raw("x^2 + 1 + 1"), kX));
    EXPECT_EQ(to_string(*he::match_x_minus_a_squared(a, s.raw("x^2"), s.raw("(y^2)*-1"), kX)), "y");
    // -9 is a plain number, not -1 times a square, which matches the stage's decline on (x^2 -
    // 9)^(-1/2).
    EXPECT_FALSE(he::match_x_minus_a_squared(a, s.raw("x^2"), s.raw("-9"), kX));
}

TEST(Heuristic, TrigWalkers) {
    const std::pair<const char*, bool> linear[] = {
        {"x", true},         {"3", true},        {"2*x + 1", true}, {"x*y", true},  {"(x + 1) + y", true},
        {"x + sin(y)", true}, {"y", false},      {"x^2", false},    {"2*y", false}, {"sin(x)", false},
    };
    // Per the table, a number and any term holding x linearly are accepted, while a term free of x
    // such as y or 2*y is not.
    for (const auto& [text, want] : linear) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        EXPECT_EQ(he::is_linear_in(s.raw(text), kX), want);
    }
    const std::pair<const char*, bool> trig[] = {
        {"sin(x)/(2 + cos(x))", true}, {"sin(2*x + 1)^3*y", true}, {"exp(y) + 1", true}, {"x*sin(x)", false},
        {"tan(x)", false},             {"sin(x^2)", false},        {"sin(x)^y", false},  {"sin(x)^(1/2)", false},
    };
    // x may occur only inside sin or cos with a linear argument and an integer exponent; tan, a
    // symbolic exponent or a half power refuse, and an expression free of x passes.
    for (const auto& [text, want] : trig) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        EXPECT_EQ(he::is_trig_rational(s.raw(text), kX), want);
    }
    zelk_test::Store s;
    // Every sin and cos counts, nested ones and those inside exponents too: sin(x), cos(sin(x)),
    // the inner sin(x) and sin(1) make 4, and exp is not counted.
    EXPECT_EQ(he::trig_count(s.raw("sin(x)*cos(sin(x))^sin(1) + exp(x)")), 4u);

    struct ArgCase {
        const char* f;
        bool ok;
        const char* u;  // "": no argument stored
    };
    const ArgCase args[] = {
        {"sin(x)*cos(x) + sin(1)", true, "x"},
        {"sin(2*x)^2 + cos(2*x)", true, "2*x"},
        {"sin(x)*cos(2*x)", false, "x"},
        {"x*sin(x)", false, ""},
        {"exp(x) + sin(x)", false, ""},
        {"y + exp(1)", true, ""},
    };
    // visit stores the first trigonometric argument that holds x and skips arguments free of x
    // such as sin(1). A second argument that differs makes it fail with the first one still
    // stored; x outside a trig call fails before anything is stored; no x at all passes with
    // nothing stored.
    for (const ArgCase& c : args) {
        SCOPED_TRACE(c.f);
        std::optional<Atom> u;
        EXPECT_EQ(he::trig_linear_arg::visit(s.raw(c.f), kX, u), c.ok);
        if (*c.u == '\0') EXPECT_FALSE(u);
        else EXPECT_EQ(u, s.raw(c.u));
    }
}

TEST(Heuristic, Substitutions) {
    zelk_test::Store s;
    auto& a = s.atoms;
    const Atom x = a.var(kX), S = a.var("S"), C = a.var("C");
    // sin(x) becomes S and cos(x) becomes C, and parts free of x such as y are kept.
    auto g = he::substitute_trig_arg(a, s.raw("sin(x)/(2 + cos(x)^2) + y"), x, kX, S, C);
    ASSERT_TRUE(g);
    EXPECT_EQ(to_string(*g), to_string(s.raw("S/(2 + C^2) + y")));
    // A trig call on another argument, a bare x and exp(x) each make the substitution fail.
    EXPECT_FALSE(he::substitute_trig_arg(a, s.raw("sin(x) + sin(1)"), x, kX, S, C));
    EXPECT_FALSE(he::substitute_trig_arg(a, s.raw("sin(x) + x"), x, kX, S, C));
    EXPECT_FALSE(he::substitute_trig_arg(a, s.raw("sin(x)*exp(x)"), x, kX, S, C));

    // Every x is replaced, also inside sin and inside a product.
    auto r = he::substitute_atom(a, s.raw("sin(x^2) + y*x"), kX, s.raw("t + 1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(to_string(*r), to_string(s.raw("sin((t + 1)^2) + y*(t + 1)")));

    const Atom R = s.norm("x^2 + 1");
    // The base is matched after normalizing, so sqrt(1 + x^2) matches R; the search also reaches
    // under exp, and a different base stays.
    EXPECT_EQ(to_string(he::replace_sqrt(a, s.raw("sqrt(1 + x^2)^-1 + sqrt(x^2 + 2) + exp(sqrt(x^2 + 1))"), R, S)),
              to_string(s.raw("S^-1 + sqrt(x^2 + 2) + exp(S)")));
    // The inside of a sqrt is not searched.
    const Atom nested = s.raw("sqrt(sqrt(x^2 + 1))");
    // The outer root's base is not R, and its inside is not searched, so the same atom comes back.
    EXPECT_EQ(he::replace_sqrt(a, nested, R, S), nested);
}

TEST(Heuristic, SubstitutionVisitBudget) {
    zelk_test::Store s;
    auto& a = s.atoms;
    const Atom f = s.raw("sin(x) + y");
    // One visit left is not enough for three nodes.
    in::SUBST_NODES = he::kSubstNodeLimit - 1;
    EXPECT_FALSE(he::substitute_atom(a, f, kX, a.num(1)));
    in::SUBST_NODES = he::kSubstNodeLimit - 4;
    EXPECT_TRUE(he::substitute_atom(a, f, kX, a.num(1)));
    in::SUBST_NODES = he::kSubstNodeLimit;
    // At the limit the trig substitution refuses at once.
    EXPECT_FALSE(he::substitute_trig_arg(a, f, a.var(kX), kX, a.num(0), a.num(1)));
    // An entry has its own visits and gives the caller's count back.
    in::reset_budgets();
    in::SUBST_NODES = he::kSubstNodeLimit;
    // The entry starts its own count and puts the caller's count back when it ends, so integrating
    // succeeds with the caller's budget spent, and afterwards the count still reads the limit.
    EXPECT_TRUE(he::heuristic_integrate(a, s.norm("sin(x)/(2 + cos(x))"), kX, 0));
    EXPECT_EQ(in::SUBST_NODES, he::kSubstNodeLimit);
    // Refills the budgets so the thread is left with full budgets.
    in::reset_budgets();
}

}  // namespace
