// The exponential-logarithmic stage: each phase's results differentiated
// back, its declines, the readers and rewriters it is built from, and the
// numeric check of rewritten exponentials (complex when "i" occurs).
#include "calc/integral/exp_log.hpp"

#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/derivative/derivative.hpp"

namespace {

namespace el = zelk_calc::integral::exp_log;
namespace ce = zelk_calc::complex_eval;
using zelk_atom::Atom;
using zelk_atom::Symbol;

const Symbol kX = Symbol::intern("x");
const Symbol kT = Symbol::intern("t");

// Both sides are normalised, so an expected text parsed raw compares equal to a normalised result.
bool same(zelk_test::Store& s, Atom a, Atom b) { return s.norm(a) == s.norm(b); }

// When the second text is not empty it is the expected answer, compared with same; the two numbers
// bound the check in x, and the intervals for log(x) in a denominator start at 1.5 so that log(x)
// = 0 at x = 1 is kept out.
const zelk_test::IntegrandCase kSolved[] = {
    {"log(x)^3/x", "log(x)^4/4", 0.5, 2.5},                  // phase 1
    {"5/(x*log(x)^3)", "", 1.5, 2.5},                         // phase 1, reciprocal form
    {"1/(x*log(x))", "log(log(x))", 1.5, 3.0},               // phase 2
    {"sin(log(x))/x", "", 0.5, 2.0},                         // phase 2
    {"log(3*(2*x + 1)^2)", "", 0.5, 2.0},                    // phase 3
    {"1/(exp(x/2) + exp(x/3))", "", -0.5, 1.0},              // phase 4, k = 1/6
    {"exp(2*x)*exp(3*x)", "", -0.5, 1.0},
    {"sinh(x)*exp(x)", "", -0.5, 1.0},                       // hyperbolic kernel
    {"exp(x)/(1 + exp(2*x))", "", -0.5, 1.0},
    {"cosh(x + 1)^(-1)", "", -0.5, 1.0},
    {"exp(2*atanh(x))", "", -0.5, 0.5},                      // phase 5
    {"exp(3*asinh(2*x + 1))", "", -0.5, 0.5},
};

// The third argument is the comparison applied to an expected answer; here it is same, on normal
// forms.
TEST(ExpLog, PhasesDifferentiateBack) {
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        kSolved, [](zelk_test::Store& s, Atom f) { return el::integrate_exp_log(s.atoms, f, kX); }, same);
}

// Every text in this list makes integrate_exp_log return nothing at all.
TEST(ExpLog, Declines) {
    for (const char* f : {
             "exp(9*x)*exp(x)",         // ratio 9
             "x*exp(x)",                // x outside a kernel
             "sinh(x)*cosh(2*x)",       // two hyperbolic slopes
             "exp(x) + 1",              // a sum
             "exp(2)",                  // constant
             "exp(9*asinh(x))",         // |P| > 8
             "exp(x*asinh(x))",         // x is no constant factor
             "exp(atan(x))",            // c = 1 has no i
         }) {
        SCOPED_TRACE(f);
        zelk_test::Store s;
        EXPECT_FALSE(el::integrate_exp_log(s.atoms, s.norm(f), kX));
    }
    // Past the power bound and with a bare x, x = exp(t) takes them.
    for (const char* f : {"log(x)^9/x", "x*log(x)"}) {
        SCOPED_TRACE(f);
        zelk_test::Store s;
        const Atom g = s.norm(f);
        // These two do get an answer, checked only by differentiating back at 0.4 and 1.7, because
        // no closed form is written down for them.
        const std::optional<Atom> r = el::integrate_exp_log(s.atoms, g, kX);
        ASSERT_TRUE(r);
        zelk_test::expect_antiderivative(s.atoms, g, *r, "x", {0.4, 1.7});
    }
}

// The exponent is multiplied through nested integer powers: (log(x)^2)^(-3) gives 2*(-3) = -6. A
// log of anything but the bare x, or a fractional exponent, gives no value.
TEST(ExpLog, LogKernelPower) {
    zelk_test::Store s;
    EXPECT_EQ(el::log_kernel_power(s.raw("log(x)"), kX), 1);
    EXPECT_EQ(el::log_kernel_power(s.raw("(log(x)^2)^(-3)"), kX), -6);
    EXPECT_FALSE(el::log_kernel_power(s.raw("log(2*x)"), kX));
    EXPECT_FALSE(el::log_kernel_power(s.raw("log(x)^(1/2)"), kX));
}

// log_subst puts t for log(x) and consumes a factor x^-1; the two counters report how many x^-1
// factors and how many logs it took, so sin(log(x))*x^(-1) + log(x) counts one and two.
TEST(ExpLog, LogSubstitutionCountsWhatItTakes) {
    struct Case {
        const char* f;
        const char* want;  // nullptr: fails
        std::uint32_t inverse_x, logs;
    };
    const Case cases[] = {
        {"log(x)^3*x^(-1)", "t^3", 1, 1},
        {"(x*log(x)*2)^(-1)", "(t*2)^(-1)", 1, 1},
        {"sin(log(x))*x^(-1) + log(x)", "sin(t) + t", 1, 2},
        {"x^(-1)*x^(-1)", nullptr, 0, 0},
        {"(x*x)^(-1)", nullptr, 0, 0},
        {"log(x)^9*x^(-1)", nullptr, 0, 0},
        {"log(x)^y", nullptr, 0, 0},
        {"x^x", nullptr, 0, 0},
        {"log(x)*x", nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        // The counters start at zero because the test compares them exactly afterwards.
        std::uint32_t inverse_x = 0, logs = 0;
        auto g = el::log_subst(s.atoms, s.norm(c.f), kX, kT, inverse_x, logs);
        if (c.want == nullptr) {
            EXPECT_FALSE(g) << g->to_string();
            continue;
        }
        ASSERT_TRUE(g);
        EXPECT_TRUE(same(s, *g, s.raw(c.want))) << g->to_string();
        EXPECT_EQ(inverse_x, c.inverse_x);
        EXPECT_EQ(logs, c.logs);
    }
    zelk_test::Store s;
    std::string many = "x^(-1)";
    for (int k = 0; k < 17; ++k) many += "*sin(log(x))";
    std::uint32_t inverse_x = 0, logs = 0;
    // Seventeen sin(log(x)) factors make the substitution fail.
    EXPECT_FALSE(el::log_subst(s.atoms, s.norm(many), kX, kT, inverse_x, logs));
}

TEST(ExpLog, ExponentialSubstitution) {
    zelk_test::Store s;
    // With t = exp(x/6), exp(x/2) = t^3 and exp(x/3) = t^2, which gives (t^3 + t^2)^-1.
    const el::ExpKernel kernel{s.norm("1/6"), s.atoms.num(0), s.norm("x/6")};
    auto g = el::exp_subst(s.atoms, s.norm("(exp(x/2) + exp(x/3))^(-1)"), kX, kernel, kT);
    ASSERT_TRUE(g);
    EXPECT_TRUE(same(s, *g, s.raw("(t^3 + t^2)^(-1)")));
    // dx = 6*dt/t, so the integrand in t is 6*t^-1*(t^3 + t^2)^-1: degree 0 on top and degree 4
    // below.
    const Atom h = s.norm(s.atoms.mul({*g, s.norm("6*t^(-1)")}));
    EXPECT_EQ(el::t_degree_bounds(h, kT), std::make_pair(std::int64_t(0), std::int64_t(4)));

    // With the kernel exponent x + 1, t = exp(x + 1): exp(2*x) becomes exp(-2)*t^2 and cosh(x + 1)
    // becomes (t^2 + 1)/(2*t).
    const el::ExpKernel unit{s.atoms.num(1), s.atoms.num(1), s.norm("x + 1")};
    auto e = el::exp_subst(s.atoms, s.raw("exp(2*x)*cosh(x + 1)^2"), kX, unit, kT);
    ASSERT_TRUE(e);
    EXPECT_TRUE(same(s, *e, s.raw("exp(-2)*t^2*((t^2 + 1)*(2*t)^(-1))^2"))) << e->to_string();
    // Each of these leaves x outside the kernel or holds a power or function the substitution
    // refuses, so the result is empty.
    for (const char* bad : {"x*exp(x)", "sinh(2*x + 2)", "exp(x^2)", "exp(x)^x", "exp(x)^9", "sin(x)"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(el::exp_subst(s.atoms, s.raw(bad), kX, unit, kT));
    }
}

TEST(ExpLog, KernelsAndRatios) {
    zelk_test::Store s;
    el::KernelList exps, hyps;
    // Exponential kernels go to exps and hyperbolic ones to hyps; exp(3) holds no x and adds no
    // kernel.
    EXPECT_TRUE(el::collect_kernels(s.atoms, s.raw("exp(2*x)*sinh(x + 1)^y + exp(3)"), kX, exps, hyps));
    ASSERT_EQ(exps.size(), 1u);
    ASSERT_EQ(hyps.size(), 1u);  // the exponent y of a kernel's power is not read
    EXPECT_EQ(exps[0].first, s.norm("2"));
    EXPECT_EQ(hyps[0].second, s.norm("1"));
    // A bare x factor, a nonlinear exponent and a zero slope each fail the collection.
    for (const char* bad : {"x*exp(x)", "exp(x^2)", "exp(0*x)"}) {
        SCOPED_TRACE(bad);
        el::KernelList e, h;
        EXPECT_FALSE(el::collect_kernels(s.atoms, s.raw(bad), kX, e, h));
    }
    std::string many = "exp(x)";
    for (int k = 2; k <= 17; ++k) many += "*exp(" + std::to_string(k) + "*x)";
    el::KernelList e, h;
    // Seventeen distinct exponential kernels are more than collect_kernels accepts.
    EXPECT_FALSE(el::collect_kernels(s.atoms, s.raw(many), kX, e, h));

    // The first slope is divided by the second: 1/2 over 1/6 is 3. 9 is refused, and so is 3/2
    // from 1/2 over 1/3. A symbolic slope matches only itself: y/y gives 1, but 2*y over y gives
    // nothing.
    EXPECT_EQ(el::kernel_ratio(s.norm("1/2"), s.norm("1/6")), 3);
    EXPECT_EQ(el::kernel_ratio(s.norm("-8"), s.norm("1")), -8);
    EXPECT_EQ(el::kernel_ratio(s.norm("y"), s.norm("y")), 1);
    EXPECT_FALSE(el::kernel_ratio(s.norm("9"), s.norm("1")));
    EXPECT_FALSE(el::kernel_ratio(s.norm("1/2"), s.norm("1/3")));
    EXPECT_FALSE(el::kernel_ratio(s.norm("2*y"), s.norm("y")));
}

TEST(ExpLog, DegreeBounds) {
    zelk_test::Store s;
    using B = std::pair<std::int64_t, std::int64_t>;
    // The pair is the degree on top and the degree below: t^3*(1 + t)^-2 gives 3 and 2, and the
    // t-free y adds nothing.
    EXPECT_EQ(el::t_degree_bounds(s.raw("t^3*(1 + t)^(-2) + y"), kT), B(3, 2));
    EXPECT_FALSE(el::t_degree_bounds(s.raw("sin(t)"), kT));
    EXPECT_FALSE(el::t_degree_bounds(s.raw("t^(1/2)"), kT));
    // A t-free fractional power is accepted as degree zero; only powers of t must be integers.
    EXPECT_EQ(el::t_degree_bounds(s.raw("sin(y)^(1/2)"), kT), B(0, 0));
}

TEST(ExpLog, HyperbolicInT) {
    zelk_test::Store s;
    // With t = exp(0.8), each rewritten hyperbolic must equal the function itself at x = 4/5 to
    // within rounding.
    ce::Env env = {{kT, std::exp(0.8)}};
    for (const char* name : {"sinh", "cosh", "tanh", "coth", "sech", "csch"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(el::is_hyperbolic(name));
        auto h = el::hyp_to_t(s.atoms, name, kT);
        ASSERT_TRUE(h);
        auto v = ce::evaluate(*h, env, ce::principal_functions());
        auto want = ce::evaluate(s.atoms.fun(name, {s.norm("4/5")}), env, ce::principal_functions());
        EXPECT_NEAR(std::abs(*v - *want), 0.0, 1e-14);
    }
    EXPECT_FALSE(el::is_hyperbolic("asinh"));
    EXPECT_FALSE(el::hyp_to_t(s.atoms, "sin", kT));
}

// Since atanh(x) = log((1 + x)/(1 - x))/2, exp(2*atanh(x)) becomes (1 + x)/(1 - x); the other
// inverse functions are rewritten in the same way.
TEST(ExpLog, InverseExponentialRewrites) {
    struct Case {
        const char* f;
        const char* want;  // nullptr: left alone
    };
    const Case cases[] = {
        {"exp(2*atanh(x))", "(1 + x)^1*(1 - x)^(-1)"},
        {"exp(i*atan(x))", "(1 + i*x)^(1/2)*(1 - i*x)^(-1/2)"},
        {"exp(y*acoth(x))", "(1 + x)^(y/2)*(x - 1)^(-y/2)"},
        {"exp(3*asinh(2*x + 1))", "(2*x + 1 + sqrt(1 + 2^2*x^2 + 2*2*1*x + 1^2))^3"},
        {"exp(-acosh(x)/2)", "(x + sqrt(-1 + x^2))^(-1/2)"},
        {"exp(atan(x))", nullptr},
        {"exp(9*asinh(x))", nullptr},
        {"exp(x*asinh(x))", nullptr},
        {"exp(i*atanh(x))", nullptr},
        {"exp(atanh(x)*atanh(2*x))", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        std::uint32_t count = 0;
        // When no rewrite applies, the result is the unchanged input with count 0, not a failure.
        auto g = el::rewrite_inverse_exps(s.atoms, s.norm(c.f), kX, count);
        ASSERT_TRUE(g);
        if (c.want == nullptr) {
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(*g, s.norm(c.f));
        } else {
            EXPECT_EQ(count, 1u);
            EXPECT_TRUE(same(s, *g, s.raw(c.want))) << g->to_string();
        }
    }
    zelk_test::Store s;
    std::string many = "1";
    for (int k = 1; k <= 17; ++k) many += "*sin(exp(atanh(" + std::to_string(k) + "*x)))";
    std::uint32_t count = 0;
    // Seventeen rewritable sites make the whole rewrite fail.
    EXPECT_FALSE(el::rewrite_inverse_exps(s.atoms, s.raw(many), kX, count));
}

TEST(ExpLog, NumericCheck) {
    zelk_test::Store s;
    // A candidate passes only if its derivative matches the integrand at the sample points;
    // doubling log(x) must fail.
    EXPECT_TRUE(el::numerically_verified(s.atoms, s.norm("1/x"), s.norm("log(x)"), kX));  // log|x| below 0
    EXPECT_FALSE(el::numerically_verified(s.atoms, s.norm("1/x"), s.norm("2*log(x)"), kX));
    EXPECT_TRUE(el::numerically_verified(s.atoms, s.norm("a*x + b"), s.norm("a*x^2/2 + b*x"), kX));
    // Seven parameters reject instead of waving the candidate through.
    EXPECT_FALSE(el::numerically_verified(s.atoms, s.norm("a + b + c + d + e + f + g"),
                                          s.norm("(a + b + c + d + e + f + g)*x"), kX));
    // No usable point (acosh needs x >= 1 only at 2.41) rejects.
    EXPECT_FALSE(el::numerically_verified(s.atoms, s.norm("acosh(x)"), s.norm("x*acosh(x)"), kX));
    // With "i" the check runs in complex doubles instead of skipping every point.
    EXPECT_TRUE(el::numerically_verified(s.atoms, s.norm("i*x"), s.norm("i*x^2/2"), kX));
    EXPECT_FALSE(el::numerically_verified(s.atoms, s.norm("i*x"), s.norm("i*x^2"), kX));
    // This is the rewritten form of exp(i*atan(x)); x is not its antiderivative, and the complex
    // check must reject it.
    const Atom g = s.norm("(1 + i*x)^(1/2)*(1 - i*x)^(-1/2)");
    EXPECT_FALSE(el::numerically_verified(s.atoms, g, s.norm("x"), kX));
}

TEST(ExpLog, ImaginaryArctangentIsCheckedInComplexArithmetic) {
    zelk_test::Store s;
    // The coefficient 2*i leaves i in the answer, so its derivative is compared in complex
    // arithmetic against exp(2*i*atan(x)), at points on both sides of zero and past 1.
    auto r = el::integrate_exp_log(s.atoms, s.norm("exp(2*i*atan(x))"), kX);
    ASSERT_TRUE(r);
    EXPECT_TRUE(el::mentions_imaginary(*r));
    const Atom d = zelk_calc::derivative::diff(s.atoms, *r, kX);
    for (double at : {-0.8, 0.4, 1.3}) {
        ce::Env env = {{kX, at}};
        auto got = ce::evaluate(d, env, ce::principal_functions());
        ASSERT_TRUE(got);
        const auto want = std::exp(ce::Complex(0, 2) * std::atan(at));
        EXPECT_LE(std::abs(*got - want), 1e-9);
    }
}

TEST(ExpLog, RealEvaluatorDomains) {
    zelk_test::Store s;
    const el::Env env = {{kX, -0.5}};
    // At x = -0.5, log(x) yields log(0.5): the reader takes the logarithm of the magnitude.
    EXPECT_NEAR(*el::eval_real(s.raw("log(x)"), env), std::log(0.5), 1e-15);
    EXPECT_NEAR(*el::eval_real(s.raw("x^3"), env), -0.125, 1e-15);
    // Each of these has no finite real value at -0.5 or is refused by the reader: for example
    // asin(-2), division by zero in 1/(x + 1/2), and atanh(-1).
    for (const char* none : {"sqrt(x)", "x^(1/2)", "acosh(x)", "acoth(x)", "asin(2*x - 1)", "1/(x + 1/2)", "i", "sech(x)",
                             "atanh(x - 1/2)"}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(el::eval_real(s.raw(none), env));
    }
    std::vector<Symbol> names;
    // Symbols other than x are gathered in walk order with duplicates kept, so y appears twice; i
    // is not gathered.
    el::collect_free_symbols(s.raw("i*y + x*y + sin(z)"), kX, names);
    EXPECT_EQ(names, (std::vector<Symbol>{Symbol::intern("y"), Symbol::intern("y"), Symbol::intern("z")}));
}

}  // namespace
