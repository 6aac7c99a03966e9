/*
 * Exercises the Laplace-transform path: inverting rational functions of s into functions of t, the
 * integer-coefficient helpers it relies on, and solve_ivp, which solves initial value problems at
 * x = 0. Each case builds its own Store, parses text with parse_or_throw, and compares printed
 * strings. Expected answers go through collect_terms first, so both sides are printed from the
 * same collected form. Rejection appears as the text "none" or as the Unsolved tag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "atom/print.hpp"
#include "calc/ode/laplace.hpp"
#include "calc/ode/util.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"

namespace {

using zelk_atom::Atom;
using zelk_calc::ode::util::collect_terms;
namespace laplace = zelk_calc::ode::laplace;

// arena is declared before atoms because atoms is built from it, and members are initialized in
// declaration order.
struct Store {
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms{arena};
    Atom parse(const std::string& text) { return zelk_parse::parser::parse_or_throw(atoms, text); }
    std::string collected(const std::string& text) { return zelk_atom::to_string(collect_terms(atoms, parse(text))); }
    // An empty optional from inverse_laplace, meaning the input was rejected, prints as "none"; s
    // is the transform variable and t the time variable.
    std::string inverse(const std::string& text) {
        auto y = laplace::inverse_laplace(atoms, parse(text), "s", "t");
        return y ? zelk_atom::to_string(*y) : "none";
    }
};

// Shared by the transform table and the linear-coefficient table: F is the input and f the
// expected result.
struct Case {
    const char* F;
    const char* f;  // the expected time function, "none" when rejected
};

TEST(InverseLaplace, TimeFunctions) {
    // The "none" rows cover a symbolic numerator, numerators of too high a degree, a cubed factor
    // and a fractional pole. In the last row, 3037000500 lies just above the square root of 2^63,
    // so its square alone exceeds the int64 range.
    const Case cases[] = {
        {"1/(s - 2)", "exp(2*t)"},
        {"3/(s + 1)", "3*exp(-t)"},
        {"1/(s^2 + 1)", "sin(t)"},
        {"s/(s^2 + 1)", "cos(t)"},
        {"(s + 1)/(s^2 + 2*s + 5)", "exp(-t)*cos(2*t)"},
        {"(s + 3)/(s^2 + 2*s + 5)", "exp(-t)*cos(2*t) + exp(-t)*sin(2*t)"},
        {"1/(s^2 - 3*s + 2)", "exp(2*t) - exp(t)"},
        {"1/(s + 1)^2", "t*exp(-t)"},
        {"(s + 3)/(s + 1)^2", "exp(-t) + 2*t*exp(-t)"},
        {"2*s/(2*s^2 + 2)", "cos(t)"},
        {"1/(2*s^2 - 2)", "exp(t)/4 - exp(-t)/4"},
        {"1/(s - 2) + s/(s^2 + 4)", "exp(2*t) + cos(2*t)"},
        {"0*s", "0"},
        {"1/(s^2 + 2)", "none"},
        {"1/(2*s + 1)", "none"},
        {"k/(s - 1)", "none"},
        {"s^2/(s^2 + 1)", "none"},
        {"1/(s + 1)^3", "none"},
        {"s^-1*(s + 1)^-1", "none"},
        {"1/(s^2 + s + 1)", "none"},
        {"s", "none"},
        {"1/(s - 1/2)", "none"},
        // Coefficients whose products leave 64 bits: the discriminant here.
        {"1/(s^2 + 9000000000000000000*s + 1)", "none"},
        {"1/(3037000500*s^2 + 3037000500)", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.F);
        Store st;
        // The expected time function is collected, so its print matches the form inverse_laplace
        // returns.
        const std::string want = std::string(c.f) == "none" ? "none" : st.collected(c.f);
        EXPECT_EQ(st.inverse(c.F), want);
    }
}

TEST(InverseLaplace, QuadraticCoefficients) {
    struct Q {
        const char* p;
        bool ok;
        std::int64_t c2, c1, c0;
    };
    // Coefficients of c2*s^2 + c1*s + c0 as int64. Rejected rows: a power above 2, a negative
    // power, another symbol, the fraction s/2, and a sum of two INT64_MAX terms whose total
    // overflows.
    const Q cases[] = {
        {"3*s^2 - s + 7", true, 3, -1, 7},
        {"(s + 1)^2", true, 1, 2, 1},
        {"s*(s - 4)", true, 1, -4, 0},
        {"5", true, 0, 0, 5},
        {"s^3", false, 0, 0, 0},
        {"s^-1", false, 0, 0, 0},
        {"s + x", false, 0, 0, 0},
        {"s/2", false, 0, 0, 0},
        {"9223372036854775807*s + 9223372036854775807*s", false, 0, 0, 0},
    };
    for (const Q& c : cases) {
        SCOPED_TRACE(c.p);
        Store st;
        auto r = laplace::quadratic_coeffs_i64(st.atoms, st.parse(c.p), "s");
        ASSERT_EQ(r.has_value(), c.ok);
        // Rejected rows carry zero placeholders that are never compared.
        if (!c.ok) continue;
        EXPECT_EQ(r->c2, c.c2);
        EXPECT_EQ(r->c1, c.c1);
        EXPECT_EQ(r->c0, c.c0);
    }
}

TEST(InverseLaplace, FractionAtomsAreNotReduced) {
    Store st;
    auto show = [&](std::int64_t p, std::int64_t q) {
        auto a = laplace::rat_atom(st.atoms, p, q);
        return a ? zelk_atom::to_string(*a) : "none";
    };
    // 3/-6 is kept as -3 * 6^-1: the sign moves to the numerator and no common factor is divided
    // out.
    const Atom three_sixths = *laplace::rat_atom(st.atoms, 3, -6);
    ASSERT_TRUE(three_sixths.is_mul());
    EXPECT_TRUE(three_sixths.args()[0].is_num(-3));
    EXPECT_TRUE(three_sixths.args()[1].is_pow());
    EXPECT_TRUE(three_sixths.args()[1].base().is_num(6));
    EXPECT_TRUE(three_sixths.args()[1].exp().is_num(-1));
    EXPECT_EQ(show(5, 0), "0");
    EXPECT_EQ(show(5, -1), "-5");
    // Negating INT64_MIN to move the sign is not representable, so both calls give no atom.
    EXPECT_EQ(show(INT64_MIN, -1), "none");
    EXPECT_EQ(show(1, INT64_MIN), "none");
}

TEST(InverseLaplace, LinearCoefficient) {
    const Case cases[] = {
        {"x", "1"}, {"3*x", "3"}, {"a*b*x", "a*b"}, {"x^2", "none"}, {"x*sin(x)", "none"}, {"x*x", "none"},
        {"y", "none"}, {"2 + x", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.F);
        Store st;
        auto k = laplace::linear_coeff_of(st.atoms, st.parse(c.F), "x");
        const std::string want = std::string(c.f) == "none" ? "none" : zelk_atom::to_string(st.parse(c.f));
        EXPECT_EQ(k ? zelk_atom::to_string(collect_terms(st.atoms, *k)) : "none", want);
    }
}

// Whole problems through the solver; answers compared after collection.
TEST(LaplaceIvp, Problems) {
    struct P {
        const char* eq;
        const char* y0;
        const char* y1;
        const char* y;  // "unsolved" when left open
    };
    // y0 and y1 are the values of y and y' at x = 0; the fitted rows show the solver falling back
    // to the general solution when the transform table does not cover the equation.
    const P cases[] = {
        {"Derivative(y(x), x, x) + y(x)", "0", "1", "sin(x)"},
        {"Derivative(y(x), x, x) + y(x)", "1", "0", "cos(x)"},
        {"2*Derivative(y(x), x, x) + 2*y(x)", "1", "0", "cos(x)"},
        {"Derivative(y(x), x) - 2*y(x)", "3", "0", "3*exp(2*x)"},
        {"Derivative(y(x), x, x) + 3*Derivative(y(x), x) + 2*y(x)", "1", "0", "2*exp(-x) - exp(-2*x)"},
        {"Derivative(y(x), x, x) + y(x)", "0", "0", "0"},
        // Forced: the forcing's transform and the characteristic factor are split first.
        {"Derivative(y(x), x, x) + y(x) - 1", "0", "0", "1 - cos(x)"},
        {"Derivative(y(x), x) - y(x) - 1", "0", "0", "exp(x) - 1"},
        {"Derivative(y(x), x) - y(x) - exp(2*x)", "0", "0", "exp(2*x) - exp(x)"},
        {"Derivative(y(x), x) - 1", "0", "0", "x"},
        {"Derivative(y(x), x) + y(x) - exp(-x)*cos(x)", "0", "0", "exp(-x)*sin(x)"},
        // Beyond the transform (a repeated quadratic factor, halves, a
        // parameter, a coefficient in x): the general answer, fitted.
        {"Derivative(y(x), x, x) + y(x) - sin(x)", "0", "0", "sin(x)/2 - x*cos(x)/2"},
        {"2*Derivative(y(x), x) + y(x)", "1", "0", "exp(-x/2)"},
        {"Derivative(y(x), x) + y(x) - exp(x)", "0", "0", "exp(x)/2 - exp(-x)/2"},
        {"Derivative(y(x), x) - x", "0", "0", "x^2/2"},
        {"Derivative(y(x), x) - y(x)", "k", "0", "k*exp(x)"},
        {"Derivative(y(x), x) - y(x)", "1/2", "0", "exp(x)/2"},
        {"Derivative(y(x), x) - x*y(x)", "1", "0", "exp(x^2/2)"},
        // log(x) at 0: no constant fits
        {"x*Derivative(y(x), x) - y(x) - x*log(x)", "1", "0", "unsolved"},
        {"Derivative(y(x), x, x, x) + y(x)", "1", "0", "unsolved"},
        {"Derivative(y(x), x)*y(x)", "1", "0", "unsolved"},
        {"Derivative(y(x), x) - y(x) - log(x)", "1", "0", "unsolved"},
    };
    for (const P& c : cases) {
        SCOPED_TRACE(c.eq + std::string(" / ") + c.y0);
        Store st;
        const Atom x = st.atoms.var("x");
        auto sol = laplace::solve_ivp(st.atoms, st.parse(c.eq), st.atoms.fun("y", {x}), "x", st.parse(c.y0),
                                      st.parse(c.y1));
        if (std::string(c.y) == "unsolved") {
            EXPECT_EQ(sol.tag, zelk_calc::ode::ODESolution::Tag::Unsolved);
            continue;
        }
        // ASSERT returns from the whole test, so a row that is not solved explicitly ends the run
        // before sol.atoms[0] is read.
        ASSERT_EQ(sol.tag, zelk_calc::ode::ODESolution::Tag::Explicit);
        EXPECT_EQ(zelk_atom::to_string(sol.atoms[0]), st.collected(c.y));
    }
}

}  // namespace
