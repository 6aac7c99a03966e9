// The complex evaluator: principal branches, the imaginary unit, the
// caller's function table and bindings, and walks of any depth.
#include "calc/base/complex_eval.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"

namespace {

namespace ce = zelk_calc::complex_eval;
using ce::Complex;
using zelk_atom::Atom;
using zelk_atom::Symbol;

// With x = 0.5 and y = -2 + i, "x^2 + y" is 0.25 + (-2 + i) = -1.75 + i.
ce::Env env_xy() { return {{Symbol::intern("x"), Complex(0.5, 0.0)}, {Symbol::intern("y"), Complex(-2.0, 1.0)}}; }

struct Case {
    const char* text;
    Complex want;
};
const double kPi = std::numbers::pi;
// For "(-8)^(1/3)", the principal cube root is 2·e^(iπ/3) = 1 + i√3, not -2.
const Case kValues[] = {
    {"i^2", -1.0},
    {"sqrt(-4)", Complex(0.0, 2.0)},
    {"log(-1)", Complex(0.0, kPi)},
    {"(-8)^(1/3)", Complex(1.0, std::sqrt(3.0))},  // principal, not the real root
    {"0^2 + 0^(1/2)", 0.0},
    {"x^2 + y", Complex(-1.75, 1.0)},
    {"exp(i*x)", std::exp(Complex(0.0, 0.5))},
    {"atan(2*i)", std::atan(Complex(0.0, 2.0))},  // off the real line: a branch cut value
    {"(1 + i*x)^(1/2)*(1 - i*x)^(-1/2)", std::sqrt(Complex(1.0, 0.5)) / std::sqrt(Complex(1.0, -0.5))},
    {"sech(x)*coth(x)", 1.0 / std::sinh(0.5)},
    {"acoth(3)", std::atanh(1.0 / 3.0)},
};

TEST(ComplexEval, PrincipalBranchesAndTheImaginaryUnit) {
    for (const Case& c : kValues) {
        SCOPED_TRACE(c.text);
        zelk_test::Store s;
        // Each case gets a fresh Store, and the error bound is relative once |want| passes 1.
        auto v = ce::evaluate(s.raw(c.text), env_xy(), ce::principal_functions());
        ASSERT_TRUE(v);
        EXPECT_LE(std::abs(*v - c.want), 1e-12 * std::max(1.0, std::abs(c.want))) << *v;
    }
}

TEST(ComplexEval, NothingForAMissingNameOrFunction) {
    // z is unbound, gamma is not in the table, log and sin get the wrong argument count, and the
    // unbound z inside sin fails too; each gives nothing.
    for (const char* text : {"z + 1", "gamma(x)", "log(x, 2)", "sin()", "sin(z)"}) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        EXPECT_FALSE(ce::evaluate(s.raw(text), env_xy(), ce::principal_functions()));
    }
}

// Each caller brings its own functions; a binding of "i" shadows the unit.
TEST(ComplexEval, CallersTableAndBindingsDecide) {
    zelk_test::Store s;
    // This entry returns nothing when the real part is at most 0; otherwise it takes the log of
    // the real part alone.
    const ce::FunctionEntry only_log[] = {{"log", [](Complex z) -> std::optional<Complex> {
                                               if (z.real() <= 0.0) return std::nullopt;
                                               return std::log(z.real());
                                           }}};
    EXPECT_FALSE(ce::evaluate(s.raw("sin(x)"), env_xy(), only_log));
    // -x is -0.5, so the entry declines and the whole evaluation gives nothing.
    EXPECT_FALSE(ce::evaluate(s.raw("log(-x)"), env_xy(), only_log));
    EXPECT_NEAR(ce::evaluate(s.raw("log(x)"), env_xy(), only_log)->real(), std::log(0.5), 1e-15);
    // "i" is bound twice: i^2 is 9, so the first binding is the one used, and it replaces the
    // imaginary unit.
    ce::Env env = {{Symbol::intern("i"), 3.0}, {Symbol::intern("i"), 4.0}};
    EXPECT_EQ(*ce::evaluate(s.raw("i^2"), env, only_log), Complex(9.0));
}

TEST(ComplexEval, PolesComeBackNonFinite) {
    zelk_test::Store s;
    // x - 1/2 is exactly 0 at x = 0.5, so the division yields a non-finite value rather than
    // nothing.
    auto v = ce::evaluate(s.raw("1/(x - 1/2)"), env_xy(), ce::principal_functions());
    ASSERT_TRUE(v);
    EXPECT_FALSE(std::isfinite(std::abs(*v)));
}

// A raw chain far longer than the C stack could recurse over.
TEST(ComplexEval, LongRawChain) {
    zelk_test::Store s;
    Atom sum = s.atoms.num(0);
    const Atom x = s.atoms.var("x");
    // 200000 left-nested additions of x = 0.5 onto 0 give 100000.
    for (int k = 0; k < 200000; ++k) sum = s.atoms.add({sum, x});
    auto v = ce::evaluate(sum, env_xy(), ce::principal_functions());
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Complex(100000.0));
}

}  // namespace
