// The inverse trigonometric and hyperbolic stage: its sub-stages (each
// answer differentiated back and compared with the integrand at a few
// points), the guards of cancelled compositions, the readers of kernels
// and inverse functions, and the hyperbolic linearisation.
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/inverse_trig.hpp"
#include "calc/terms/collect.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_atom::to_string;
namespace it = zelk_calc::integral::inverse_trig;
namespace in = zelk_calc::integral;
namespace traverse = zelk_atom::traverse;
using C = zelk_test::Complex;

// Most readers and stages take x. The hyperbolic helpers below take t.
const Symbol kX = Symbol::intern("x");
const Symbol kT = Symbol::intern("t");

// d(r)/d(var) equals f at the points; r holds no Integral.
void expect_antiderivative(zelk_test::Store& s, Atom r, Atom f, Symbol var, std::vector<double> points) {
    ASSERT_FALSE(in::contains_integral(r)) << to_string(r);
    zelk_test::expect_antiderivative(s.atoms, f, r, var.name(), points);
}

// a and b are equal after like-term collection.
bool same_value(zelk_test::Store& s, Atom a, Atom b) {
    return zelk_calc::terms::collect_terms(s.atoms, s.atoms.add({a, s.atoms.mul({s.atoms.num(-1), b})}))
        .is_num(0);
}

TEST(InverseTrig, SubStagesIntegrateAndDifferentiateBack) {
    // The two points of each case lie inside its domain. For acosh they are 1.3 and 2.5, where x >
    // 1. For asin(x + 1) they are -1.6 and -0.3, which put x + 1 between -0.6 and 0.7.
    const zelk_test::IntegrandCase cases[] = {
        // A: compositions cancelled, then term by term.
        {"log(exp(2*x))", "x^2", 0.3, 0.6},
        {"atan(tan(1))*x", "x^2/2", 0.3, 0.6},
        {"atan(tan(3/2))*x^2", "x^3/2", 0.3, 0.6},
        {"acosh(cosh(2))*x", "x^2", 0.3, 0.6},
        {"log(exp(x))*asin(x)", "", 0.3, 0.6},
        // B: u*F(u) +- G(u).
        {"asin(x)", "x*asin(x) + sqrt(1 - x^2)", -0.4, 0.6},
        {"atan(2*x + 1)", "((2*x + 1)*atan(2*x + 1) - log(1 + (2*x + 1)^2)/2)/2", -0.4, 0.6},
        {"3*acosh(x)", "3*(x*acosh(x) - sqrt(x^2 - 1))", 1.3, 2.5},
        {"y*acos(3*x - 1)", "", 0.1, 0.5},
        {"asinh(x/2)", "", -0.4, 0.6},
        {"atanh(2*x)", "", -0.3, 0.4},
        // C: powers of F(a*x) times its kernel.
        {"asin(x)^2/sqrt(1 - x^2)", "asin(x)^3/3", -0.4, 0.6},
        {"asin(x)^2*(1 - x^2)^(-1/2)", "asin(x)^3/3", -0.4, 0.6},
        {"acos(x)/sqrt(1 - x^2)", "-acos(x)^2/2", -0.4, 0.6},
        {"atan(x)/(1 + x^2)", "atan(x)^2/2", -0.4, 0.6},
        {"asin(x)/sqrt(4 - 4*x^2)", "", -0.4, 0.6},
        {"asin(x)/sqrt(c - c*x^2)", "asin(x)^2*c^(-1/2)/2", -0.4, 0.6},  // c taken as positive
        {"asin(x)^6/sqrt(1 - x^2)", "asin(x)^7/7", -0.4, 0.6},
        {"(2 + 3*asinh(2*x))^2/sqrt(1 + 4*x^2)", "", -0.4, 0.6},
        {"atanh(3*x)/(2 - 18*x^2)", "", -0.2, 0.3},
        {"y*acosh(x)^3/sqrt(x^2 - 1)", "", 1.3, 2.5},
        // D: rational powers, shifted arguments.
        {"sqrt(asin(x))/sqrt(1 - x^2)", "2*asin(x)^(3/2)/3", 0.2, 0.6},
        {"asin(x + 1)/sqrt(-x^2 - 2*x)", "asin(x + 1)^2/2", -1.6, -0.3},
        {"atan(2*x + 1)^(1/3)/(2 + 4*x + 4*x^2)", "", 0.2, 0.6},
        {"asin(3*x + 1)^6/sqrt(1 - (3*x + 1)^2)", "asin(3*x + 1)^7/21", -0.5, -0.1},
        {"acos(1 - x)^(3/4)/sqrt(2*x - x^2)", "", 0.2, 0.6},
        // E: a composition with constant derivative, through a parameter.
        {"x*atan(tan(x))", "x^3/3 + (atan(tan(x)) - x)*x^2/2", 0.3, 0.6},
        {"x*atan(tan(2*x + 1))^2", "", 0.1, 0.2},
        // F: the hyperbolic substitution.
        {"asinh(x)^2", "", -0.4, 0.6},
        {"x*asinh(x)", "", -0.4, 0.6},
        {"acosh(x)*sqrt(x^2 - 1)", "", 1.3, 2.5},
        {"acosh(x)*(x^2 - 1)^(3/2)", "", 1.3, 2.5},
        {"asinh(x)*sqrt(4 + 4*x^2)", "", -0.4, 0.6},
        {"x*asinh(2*x + 1)", "", -0.4, 0.6},
        {"x^4*acosh(x)", "", 1.3, 2.5},
        {"asinh(x)^4", "", -0.4, 0.6},
        {"x*(1 + 2*asinh(x))^3", "", -0.4, 0.6},
    };
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        cases, [](zelk_test::Store& s, Atom f) { return it::integrate_inverse_trig(s.atoms, f, kX); }, same_value);
    // acoth has no derivative rule: the form itself.
    zelk_test::Store s;
    auto r = it::integrate_inverse_trig(s.atoms, s.norm("acoth(tanh(x))/x^2"), kX);
    ASSERT_TRUE(r);
    // The integrand is x/x^2 plus (acoth(tanh(x)) - x)/x^2, where the bracket has derivative 0 and
    // is held as a constant c. The first part gives log(x) and the second gives -c/x.
    EXPECT_TRUE(same_value(s, *r, s.norm("log(x) - (acoth(tanh(x)) - x)/x"))) << to_string(*r);
}

TEST(InverseTrig, Declines) {
    const char* cases[] = {
        "asin(2)",                         // constant
        "asin(2*x) + 1",                   // a sum: only stage A looks at sums
        "asin(x)/sqrt(x^2 - 1)",           // scale -1 under the square root
        "asin(x)^7/sqrt(1 - x^2)",         // past the exponent limits of C and D
        "asin(x)^2/sqrt(1 - 4*x^2)",       // the kernel of another scale
        "atan(x)/sqrt(1 + x^2)",           // a square-root kernel for atan
        "asinh(x)^5",                      // past the power limit of F
        "asinh(x + 1)*sqrt(1 + x^2)",      // a radical needs b = 0
        "t*u*asinh(x)^2",                  // no substitution name left
        "x^5*asinh(x)",                    // degree past 4
        "atan(tan(2))*x",                  // |2| > 3/2: no cancelling
        "acosh(cosh(-1))*x",               // -1 < 0: no cancelling
        "w*k*r*z*x*atan(tan(x))",          // no parameter name left
        "x^7*atan(tan(x))",                // degree past 6
        "asin(x^2)",                       // argument not linear
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Each case gets a fresh store.
        zelk_test::Store s;
        auto r = it::integrate_inverse_trig(s.atoms, s.norm(text), kX);
        // The streamed message is evaluated only when the expectation fails, which is when r holds
        // a value, so *r is dereferenced only then.
        EXPECT_FALSE(r) << to_string(*r);
    }
    // More than 200 nodes.
    zelk_test::Store s;
    std::string big = "asin(x)";
    // Each of the 70 factors (y + i) adds several nodes, so the integrand passes the node limit.
    for (int i = 0; i < 70; ++i) big += "*(y + " + std::to_string(i) + ")";
    EXPECT_FALSE(it::integrate_inverse_trig(s.atoms, s.norm(big), kX));
}

TEST(InverseTrig, NestedRawSumsKeepEveryShift) {
    // The constant terms of inner sums belong to A: (1 + (2 + asin(x)))^(1/2)
    // integrates to (3 + asin(x))^(3/2)*(2/3), not (1 + asin(x))^(3/2)*(2/3).
    zelk_test::Store s;
    const Atom f = s.raw("sqrt(1 + (2 + asin(x)))*(1 - x^2)^(-1/2)");
    auto m = it::match_inv_base(s.atoms, s.raw("1 + (2 + 5*asin(x))"), kX);
    ASSERT_EQ(m.family, it::kAsin);
    // a sums the constant terms of both nested sums, 1 + 2 = 3, and m is the multiplier 5.
    EXPECT_EQ(to_string(m.a), "3");
    EXPECT_EQ(to_string(m.m), "5");
    auto r = it::integrate_inverse_trig(s.atoms, f, kX);
    ASSERT_TRUE(r);
    expect_antiderivative(s, *r, f, kX, {0.2, 0.5});
}

TEST(InverseTrig, FamiliesAndKernels) {
    const struct {
        const char* name;
        it::Family code;
    } names[] = {{"asin", 0}, {"acos", 1}, {"atan", 2}, {"asinh", 3}, {"acosh", 4}, {"atanh", 5},
                 {"acot", 255}, {"asi", 255}, {"asinhh", 255}, {"sin", 255}};
    // Codes run 0 to 5 for asin, acos, atan, asinh, acosh and atanh. Any other name, including
    // acot and names off by a letter, gives 255.
    for (const auto& n : names) EXPECT_EQ(it::inv_fun(n.name), n.code) << n.name;

    zelk_test::Store s;
    const struct {
        it::Family f;
        const char* k;
        int d;
    } kernels[] = {{it::kAsin, "1 - 4*x^2", 1}, {it::kAtan, "1 + 4*x^2", 1}, {it::kAcosh, "4*x^2 - 1", -1},
                   {it::kAtanh, "1 - 4*x^2", 1}};
    for (const auto& k : kernels) {
        // At scale 2, the kernel of each family is written in (2*x)^2. For acosh the squared term
        // leads and d is -1; the other families give 1.
        auto ks = it::kernel_sum(s.atoms, k.f, s.atoms.num(2), kX);
        EXPECT_TRUE(same_value(s, ks.k, s.norm(k.k))) << to_string(ks.k);
        EXPECT_EQ(ks.d, k.d);
    }
    // For asinh, the kernel of u = x + 1 is 1 + u^2.
    EXPECT_TRUE(same_value(s, it::family_kernel_of_u(s.atoms, it::kAsinh, s.norm("x + 1")), s.norm("1 + (x + 1)^2")));
}

TEST(InverseTrig, KernelReaders) {
    zelk_test::Store s;
    const struct {
        const char* t;
        bool raw;
        const char* w;  // "": no kernel
        std::uint8_t kind;
    } kernels[] = {
        {"(1 - x^2)^(-1/2)", false, "1 - x^2", it::kKindSqrt},
        {"sqrt(1 - x^2)^-1", true, "1 - x^2", it::kKindSqrt},
        {"(1 + x^2)^-1", false, "1 + x^2", it::kKindRecip},
        {"(1 + x^2)^-2", false, "", it::kKindNone},
        {"sqrt(x)", false, "", it::kKindNone},
        {"sqrt(x)^-2", true, "", it::kKindNone},
    };
    // The normal power with exponent -1/2 and the raw sqrt(...)^-1 both read as a square-root
    // kernel. Exponent -1 reads as a reciprocal. Exponent -2, a positive root and a root to the
    // power -2 read as none.
    for (const auto& k : kernels) {
        SCOPED_TRACE(k.t);
        auto m = it::match_kernel(k.raw ? s.raw(k.t) : s.norm(k.t));
        EXPECT_EQ(m.kind, k.kind);
        if (*k.w != '\0') { EXPECT_EQ(s.norm(m.w), s.norm(k.w)); }
    }

    const struct {
        const char* t;
        const char* u;  // "": no match
        const char* a;
        const char* m;
    } bases[] = {
        {"asin(x)", "x", "0", "1"},
        {"2 + 3*atan(2*x)", "2*x", "2", "3"},
        {"y*acosh(x + 1)", "x + 1", "0", "y"},
        {"3*sin(2)*asin(x)", "", "", ""},  // a constant call outside the families
        {"asin(x) + acos(x)", "", "", ""},
        {"asin(x)*acos(x)", "", "", ""},
        {"x*asin(x)", "", "", ""},
        {"sin(x)", "", "", ""},
        {"asin(x)^2", "", "", ""},
    };
    // match_inv_base reads a + m*F(u) with a and m free of x. It declines a constant call outside
    // the families, a sum or product of two family calls, a factor of x, a non-inverse call, and a
    // power of the call.
    for (const auto& b : bases) {
        SCOPED_TRACE(b.t);
        auto m = it::match_inv_base(s.atoms, s.norm(b.t), kX);
        if (*b.u == '\0') {
            EXPECT_EQ(m.family, it::kNoFamily);
            continue;
        }
        ASSERT_NE(m.family, it::kNoFamily);
        EXPECT_EQ(m.u, s.norm(b.u));
        EXPECT_EQ(s.norm(m.a), s.norm(b.a));
        EXPECT_EQ(s.norm(m.m), s.norm(b.m));
    }

    const struct {
        const char* t;
        const char* a;  // "": nothing
    } affine[] = {
        {"log(exp(2*x + 1))", "2"}, {"acoth(tanh(3*x))", "3"}, {"acoth(coth(x))", "1"},
        {"atan(tan(x^2))", ""},     {"atan(tan(y))", ""},      {"acosh(cosh(x))", ""},
        {"atan(x)", ""},
    };
    // A match returns the composition itself and the slope of its linear argument. It declines a
    // nonlinear argument, an argument without x, the pair acosh(cosh), and a lone call.
    for (const auto& a : affine) {
        SCOPED_TRACE(a.t);
        auto r = it::match_affine_kernel(s.atoms, s.norm(a.t), kX);
        if (*a.a == '\0') {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->first, s.norm(a.t));
            EXPECT_EQ(s.norm(r->second), s.norm(a.a));
        }
    }
}

TEST(InverseTrig, DegreesAndPowersOfX) {
    zelk_test::Store s;
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    const struct {
        const char* t;
        std::uint64_t deg;
    } degrees[] = {
        {"3", 0}, {"y", 0}, {"x", 1}, {"x^3*(x + y^2)", 4}, {"(x^2 + 1)^3", 6},
        {"x^-1", kNone}, {"sin(x)", kNone}, {"x^y", kNone}, {"(x^4611686018427387904 + 1)^4", kNone},
        {"x^9223372036854775807*x^9223372036854775807*x^2", kNone},
    };
    for (const auto& d : degrees) {
        SCOPED_TRACE(d.t);
        // The inputs are raw, so the degree is read from the unexpanded shape: (x^2 + 1)^3 gives
        // 6.
        auto r = it::poly_deg(s.raw(d.t), kX);
        if (d.deg == kNone) {
            EXPECT_FALSE(r);
        } else {
            // 2^62 times 4 is 2^64, and the exponent sum of two int64 maxima passes 64 bits. Both
            // overflowing degrees decline rather than wrap.
            EXPECT_EQ(r, d.deg);
        }
    }

    const struct {
        const char* t;
        std::int64_t p, q;  // q = 0: nothing
    } powers[] = {
        {"x", 1, 1},       {"x^3", 3, 1},          {"sqrt(x^3)", 3, 2}, {"(x^2)^(1/2)", 2, 2},
        {"x^(-2/3)", -2, 3}, {"sqrt(sqrt(x))", 1, 4}, {"y", 0, 0},        {"(2*x)^2", 0, 0},
        {"x^y", 0, 0},     {"(x^4611686018427387904)^4", 0, 0},
    };
    for (const auto& p : powers) {
        SCOPED_TRACE(p.t);
        // The exponent comes back unreduced as p over q: (x^2)^(1/2) gives (2, 2), and
        // sqrt(sqrt(x)) gives (1, 4). A coefficient inside the power, a symbolic exponent or an
        // overflowing product declines.
        auto r = it::factor_var_power(s.raw(p.t), kX);
        if (p.q == 0) {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, std::make_pair(p.p, p.q));
        }
    }
}

TEST(InverseTrig, Radicands) {
    zelk_test::Store s;
    const struct {
        it::Family f;
        const char* w;
        const char* s;  // "": nothing
    } normal[] = {
        {it::kAsin, "4 - 4*x^2", "4"},
        {it::kAsin, "x^2 - 1", "-1"},
        {it::kAsin, "1 + x^2", ""},
        {it::kAsin, "x^2", ""},  // zero at x = 0
        {it::kAcosh, "3*x^2 - 3", "3"},
        {it::kAtan, "y + y*x^2", "y"},
    };
    for (const auto& n : normal) {
        SCOPED_TRACE(n.w);
        auto ks = it::kernel_sum(s.atoms, n.f, s.atoms.num(1), kX);
        // The reader looks for a factor s with w = s*k for the scale-1 kernel. For example, 4 -
        // 4*x^2 = 4*(1 - x^2) gives 4, and x^2 - 1 gives -1 against the asin kernel.
        auto r = it::radicand_normalization(s.atoms, s.norm(n.w), ks.k, ks.d, kX);
        if (*n.s == '\0') {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, s.norm(n.s));
        }
    }

    const struct {
        const char* w;
        const char* u;
        const char* c;
        const char* s;
    } shifted[] = {
        {"-x^2 - 2*x", "x + 1", "-1", "1"},
        {"2 - 2*(2*x + 1)^2", "2*x + 1", "-1/2", "2"},
        {"1 - x^2", "x + 1", "-1", ""},
    };
    for (const auto& c : shifted) {
        SCOPED_TRACE(c.w);
        // For u = x + 1, the asin kernel 1 - (x + 1)^2 expands to -x^2 - 2*x, so w is 1 times it.
        // In the second case w is 2 times the kernel of 2*x + 1. In the third, 1 - x^2 is no
        // multiple, so it declines.
        const Atom k = it::family_kernel_of_u(s.atoms, it::kAsin, s.norm(c.u));
        auto r = it::radicand_scale(s.atoms, s.norm(c.w), k, s.norm(c.c), kX);
        if (*c.s == '\0') {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, s.norm(c.s));
        }
    }

    const struct {
        const char* s;
        bool positive;
    } signs[] = {{"4", true}, {"1/4", true}, {"-1", false}, {"-3/2", false}, {"0", false}, {"y", true}};
    // Positive numbers and a bare symbol count as positive. Zero and negative numbers do not.
    for (const auto& c : signs) EXPECT_EQ(it::sqrt_norm_positive(s.norm(c.s)), c.positive) << c.s;
}

TEST(InverseTrig, CancelledCompositions) {
    zelk_test::Store s;
    const struct {
        const char* f;
        unsigned budget;
        // log(exp(u)) cancels for any u here. atan(tan(c)) needs a constant with |c| ≤ 3/2, so 3/2
        // cancels and 5/3 does not. acosh(cosh(c)) needs a constant c ≥ 0. A reversed order and a
        // two-argument exp never cancel.
        const char* want;  // "": nothing
    } cases[] = {
        {"log(exp(2*x))", 800, "2*x"},
        {"x + atanh(tanh(y))*asinh(sinh(x))", 800, "x + y*x"},
        {"log(exp(log(exp(x))))", 800, "x"},
        {"atan(tan(3/2))", 800, "3/2"},
        {"atan(tan(-3/2))", 800, "-3/2"},
        {"atan(tan(5/3))", 800, ""},
        {"acosh(cosh(0))", 800, "0"},
        {"acosh(cosh(-1/2))", 800, ""},
        {"acosh(cosh(x))", 800, ""},
        {"acoth(coth(x))^2", 800, "x^2"},
        {"sin(asin(x))", 800, ""},
        {"log(exp(x, y))", 800, ""},
        // The budget counts nodes entered: the outer pair still cancels
        // when the inner one is past it.
        {"log(exp(log(exp(x))))", 2, "log(exp(x))"},
        {"log(exp(x))", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        unsigned budget = c.budget;
        auto r = it::cancel_compositions(s.atoms, s.norm(c.f), kX, budget);
        if (*c.want == '\0') {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(s.norm(*r), s.norm(c.want));
        }
    }
    unsigned budget = 800;
    (void)it::cancel_compositions(s.atoms, s.norm("log(exp(2*x))"), kX, budget);
    // log(exp(2*x)) enters five nodes (log, exp, the product, 2 and x), so the budget drops from
    // 800 to 795.
    EXPECT_EQ(budget, 795u);

    // Guard codes: 0 for log over exp, 1 for atan over tan, 2 for acosh over cosh, and 255 for a
    // pair that does not cancel.
    EXPECT_EQ(it::cancel_guard("log", "exp"), 0);
    EXPECT_EQ(it::cancel_guard("atan", "tan"), 1);
    EXPECT_EQ(it::cancel_guard("acosh", "cosh"), 2);
    EXPECT_EQ(it::cancel_guard("acoth", "tanh"), 255);
    EXPECT_EQ(it::cancel_guard("exp", "log"), 255);
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // 2*|n| and 3*d saturate instead of wrapping.
    EXPECT_FALSE(it::guard_certified(1, s.atoms.num(kMin), kX));
    EXPECT_FALSE(it::guard_certified(1, s.atoms.num(kMax), kX));
    // For 1/kMax, 3*d saturates rather than wraps, so 2 ≤ 3*d holds and the guard passes.
    EXPECT_TRUE(it::guard_certified(1, in::rat_atom(s.atoms, 1, kMax), kX));
    EXPECT_FALSE(it::guard_certified(1, s.norm("x"), kX));
    EXPECT_FALSE(it::guard_certified(2, s.norm("y"), kX));
    // Guard 0 accepts an argument with x. Guard 1 needs a constant, guard 2 rejects a symbol, and
    // code 255 rejects everything.
    EXPECT_TRUE(it::guard_certified(0, s.norm("x"), kX));
    EXPECT_FALSE(it::guard_certified(255, s.norm("1"), kX));
}

// The plain recursive reading of flatten_powers, for small inputs.
Atom flatten_reference(zelk_atom::AtomArena& a, Atom t, unsigned& budget) {
    // An empty budget returns the node untouched, and each node entered costs one.
    if (budget == 0) return t;
    --budget;
    if (t.is_num() || t.is_var()) return t;
    std::vector<Atom> kids;
    for (Atom k : t.args()) kids.push_back(flatten_reference(a, k, budget));
    // Only a power of a product, with a number exponent of at least 2 after flattening, is spread
    // over the factors. Each factor is flattened again, which spends more budget.
    if (t.is_pow() && t.base().is_mul() && kids[1].is_num() && kids[1].num() >= 2) {
        std::vector<Atom> parts;
        for (Atom f : t.base().args()) parts.push_back(a.pow(flatten_reference(a, f, budget), kids[1]));
        return a.mul(parts);
    }
    return traverse::rebuild(a, t, kids);
}

TEST(InverseTrig, FlattenPowersSpendsItsBudgetAsTheRecursiveReading) {
    zelk_test::Store s;
    for (const char* text : {"(2*x)^2", "((a*b)^2*c)^3 + sin((x*(y*z)^2)^2)", "(a*b)^y", "((a*(b*c)^3)^2*d)^2"}) {
        const Atom t = s.raw(text);
        // Budgets from 0 to 60 make both readings run out at every point along the way. The trees
        // and the budgets left must both match.
        for (unsigned b0 = 0; b0 <= 60; ++b0) {
            SCOPED_TRACE(std::string(text) + " budget " + std::to_string(b0));
            unsigned b1 = b0, b2 = b0;
            EXPECT_EQ(it::flatten_powers(s.atoms, t, b1), flatten_reference(s.atoms, t, b2));
            EXPECT_EQ(b1, b2);
        }
    }
    unsigned budget = 800;
    // The spread power keeps 2^2 unevaluated.
    EXPECT_EQ(to_string(it::flatten_powers(s.atoms, s.raw("(2*x)^2"), budget)), "(2^2)*(x^2)");
}

TEST(InverseTrig, ExpandedTerms) {
    zelk_test::Store s;
    const struct {
        const char* h;
        const char* want;  // "": nothing
    } cases[] = {
        {"x^(1/2)*x^(1/3)", "(6/11)*x^(11/6)"},
        {"3*x^-1", "3*log(x)"},
        {"y + x*y + sqrt(x)", "y*x + y*x^2/2 + (2/3)*x^(3/2)"},
        {"sin(2*x)", "-cos(2*x)/2"},  // by the elementary pass
        {"f(x)", ""},
        {"x^9223372036854775807", ""},  // p + q overflows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        auto r = it::integrate_expanded_terms(s.atoms, s.norm(c.h), kX);
        if (*c.want == '\0') {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_TRUE(same_value(s, *r, s.norm(c.want))) << to_string(*r);
        }
    }
}

TEST(InverseTrig, ScanHypTerm) {
    zelk_test::Store s;
    const struct {
        const char* term;
        bool ok;
        std::uint32_t k, c, sh;
        std::size_t constants;
    } cases[] = {
        {"3*y*t^2*cosh(t)*sinh(t)^2", true, 2, 1, 2, 2},
        {"t*t^3", true, 4, 0, 0, 0},
        {"cosh(t)^4*sinh(t)^4", true, 0, 4, 4, 0},
        {"t^5*cosh(t)", false, 0, 0, 0, 0},
        {"cosh(t)^5*sinh(t)^4", false, 0, 0, 0, 0},
        {"cosh(2*t)", false, 0, 0, 0, 0},
        {"tanh(t)", false, 0, 0, 0, 0},
        {"t^-1", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        // The term is read as constants times t^k*cosh(t)^c*sinh(t)^s, and t*t^3 adds up to k = 4.
        // Among the cases, k = 5 declines and c + s = 9 declines while 8 passes. A scaled
        // argument, tanh and a negative power of t also decline.
        auto r = it::scan_hyp_term(s.norm(c.term), kT);
        ASSERT_EQ(r.has_value(), c.ok);
        if (!r) continue;
        EXPECT_EQ(r->k, c.k);
        EXPECT_EQ(r->c, c.c);
        EXPECT_EQ(r->s, c.sh);
        EXPECT_EQ(r->constants.size(), c.constants);
    }
}

TEST(InverseTrig, ReduceHypTermLinearisesEveryPowerProduct) {
    zelk_test::Store s;
    const Atom t = s.atoms.var(kT);
    const Atom y = s.norm("y");
    // Every pair with c + s ≤ 8 is linearised, with constant y and k = 1. The sum is then checked
    // at three points against y*p*cosh(p)^c*sinh(p)^s, with relative tolerance 1e-9.
    for (std::uint32_t c = 0; c <= 8; ++c) {
        for (std::uint32_t sh = 0; c + sh <= 8; ++sh) {
            SCOPED_TRACE("cosh^" + std::to_string(c) + " sinh^" + std::to_string(sh));
            std::vector<Atom> out;
            ASSERT_TRUE(it::reduce_hyp_term(s.atoms, {&y, 1}, 1, c, sh, t, out));
            const Atom sum = s.norm(s.atoms.add(out));
            for (double p : {-0.8, 0.3, 1.1}) {
                const C want =
                    zelk_test::parameter_value("y") * p * std::pow(std::cosh(p), c) * std::pow(std::sinh(p), sh);
                auto got = zelk_test::value_at(sum, "t", p);
                ASSERT_TRUE(got);
                EXPECT_LT(std::abs(*got - want), 1e-9 * (1 + std::abs(want)));
            }
        }
    }
    std::vector<Atom> out;
    ASSERT_TRUE(it::reduce_hyp_term(s.atoms, {}, 0, 2, 0, t, out));
    // With no constants and k = 0, cosh(t)^2 gives 1/2 + cosh(2*t)/2, and sinh(t)^2 gives -1/2 +
    // cosh(2*t)/2.
    EXPECT_EQ(s.norm(s.atoms.add(out)), s.norm("1/2 + cosh(2*t)/2"));
    out.clear();
    ASSERT_TRUE(it::reduce_hyp_term(s.atoms, {}, 0, 0, 2, t, out));
    EXPECT_EQ(s.norm(s.atoms.add(out)), s.norm("-1/2 + cosh(2*t)/2"));
    // c + s = 9 is past the limit and declines.
    EXPECT_FALSE(it::reduce_hyp_term(s.atoms, {}, 0, 5, 4, t, out));
}

TEST(InverseTrig, IntegrateHypTermByParts) {
    zelk_test::Store s;
    for (const char* h : {"sinh", "cosh"}) {
        // The grid covers powers t^0 to t^4 against sinh and cosh at slopes 1 and 3, each
        // differentiated back at -0.6 and 0.9.
        for (int lambda : {1, 3}) {
            for (int k = 0; k <= 4; ++k) {
                const std::string arg = lambda == 1 ? "t" : std::to_string(lambda) + "*t";
                const std::string term = "y*t^" + std::to_string(k) + "*" + h + "(" + arg + ")";
                SCOPED_TRACE(term);
                const Atom f = s.norm(term);
                auto r = it::integrate_hyp_term(s.atoms, f, kT);
                ASSERT_TRUE(r);
                expect_antiderivative(s, *r, f, kT, {-0.6, 0.9});
            }
        }
    }
    auto r = it::integrate_hyp_term(s.atoms, s.norm("t*cosh(3*t)"), kT);
    ASSERT_TRUE(r);
    // By parts, ∫t*cosh(3t) = t*sinh(3t)/3 - ∫sinh(3t)/3 = t*sinh(3t)/3 - cosh(3t)/9.
    EXPECT_EQ(*r, s.norm("t*sinh(3*t)/3 - cosh(3*t)/9"));
    // A term with no hyperbolic factor integrates as a plain power.
    auto plain = it::integrate_hyp_term(s.atoms, s.norm("2*t^3"), kT);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(same_value(s, *plain, s.norm("t^4/2")));
    // Declined: t^5, a product of two hyperbolic calls, a nonlinear argument, a negative slope, a
    // symbolic slope, and the slope 2^32.
    for (const char* bad : {"t^5*sinh(t)", "sinh(t)*cosh(t)", "sinh(t^2)", "sinh(-2*t)", "sinh(t*y)",
                            "t*cosh(4294967296*t)"}) {
        EXPECT_FALSE(it::integrate_hyp_term(s.atoms, s.norm(bad), kT)) << bad;
    }
}

}  // namespace
