// The kernel-substitution stage: whole integrations (each answer
// differentiated back), its declines, the two-term rewrites, the family
// matcher and the substitution of the kernel.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_algebraic.hpp"
#include "calc/integral/kernel_subst.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace ks = zelk_calc::integral::kernel_subst;

const Symbol kX = Symbol::intern("x");

const zelk_test::IntegrandCase kSolved[] = {
    {"tan(x)", "", 0.3, 1.1},
    {"cot(3*x + 1)", "", 0.3, 0.6},
    {"sqrt(tan(x))", "", 0.3, 1.1},
    {"(1 - tanh(x)^2)*tanh(x)", "", 0.3, 1.1},
    {"tan(x)^3", "", 0.3, 1.1},
    {"tanh(x)^2", "", 0.3, 1.1},
    {"coth(2*x)", "", 0.3, 1.1},
    {"tan(x)^2*cot(x)", "", 0.3, 1.1},
    {"y*tan(2*x + 1)", "", -0.2, 0.1},
    {"(cosh(x)^2 - sinh(x)^2)*tan(x)", "", 0.3, 1.1},
    {"(sec(x)^2 - 1)*cot(x)^3", "", 0.3, 1.1},
    {"tan(x)/(1 + tan(x))", "", 0.3, 1.1},
};

TEST(KernelSubst, SolvesByDifferentiation) {
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        kSolved, [](zelk_test::Store& s, Atom f) { return ks::integrate_kernel_subst(s.atoms, f, kX); },
        [](zelk_test::Store&, Atom, Atom) { return true; });
}

// x^(1/d) as the kernel: the other powers of x become powers of t,
// negative ones too, whether the exponents are numbers or symbols.
TEST(KernelSubst, DividesByRootsOfX) {
    const zelk_test::IntegrandCase cases[] = {
        {"1/(x^(1/2) + x^(1/4))", "", 0.3, 1.7},
        {"x^(1/2)/(1 + x^(1/4))", "", 0.3, 1.7},
        {"x^(1/3)/(1 + x^(2/3))", "", 0.3, 1.7},
        {"1/(x^(1/2) + x^(-1/4))", "", 0.3, 1.7},
        {"x^(3/2)*exp(x^(5/2))", "", 0.3, 1.1},
    };
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        cases, [](zelk_test::Store& s, Atom f) { return ks::integrate_derivative_divides(s.atoms, f, kX); },
        [](zelk_test::Store&, Atom, Atom) { return true; });
}

TEST(KernelSubst, TanGivesHalfTheLogOfSecSquared) {
    zelk_test::Store s;
    auto r = ks::integrate_kernel_subst(s.atoms, s.norm("tan(x)"), kX);
    ASSERT_TRUE(r);
    // Equal to log(1 + tan(x)^2)/2 exactly, not only up to a constant.
    for (double at : {0.2, 0.9}) {
        auto got = zelk_test::value_at(*r, "x", at);
        ASSERT_TRUE(got);
        EXPECT_NEAR(got->real(), std::log(1 + std::tan(at) * std::tan(at)) / 2, 1e-12);
    }
}

TEST(KernelSubst, Declines) {
    const char* cases[] = {
        "1 + tan(x)^2",       // a sum
        "tan(y)",             // free of x
        "tan(x)*tanh(x)",     // two families
        "tan(2*x)*cot(x)",    // two arguments
        "tan(x^2)",           // argument not linear
        "x*tan(x)",           // x outside the kernel
        "sin(x)*tan(x)",      // another function
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        zelk_test::Store s;
        EXPECT_FALSE(ks::integrate_kernel_subst(s.atoms, s.norm(c), kX));
    }
    // More than 300 nodes.
    zelk_test::Store s;
    std::string big = "tan(x)";
    for (int i = 0; i < 80; ++i) big += "*(y + " + std::to_string(i + 2) + ")";
    EXPECT_FALSE(ks::integrate_kernel_subst(s.atoms, s.raw(big), kX));
}

TEST(KernelSubst, SubstitutionSymbolAvoidsTakenNames) {
    zelk_test::Store s;
    const Symbol t = Symbol::intern("t");
    // Integrating in t: the kernel becomes u.
    auto r = ks::integrate_kernel_subst(s.atoms, s.norm("tan(t)"), t);
    ASSERT_TRUE(r);
    zelk_test::expect_antiderivative(s.atoms, s.norm("tan(t)"), *r, "t", {0.3, 1.1});
    // Both names taken.
    EXPECT_FALSE(ks::integrate_kernel_subst(s.atoms, s.norm("u*tan(t)"), t));
}

TEST(KernelSubst, CountsKernelCalls) {
    // A raw product of n calls: each call counts once.
    for (int n : {24, 25}) {
        SCOPED_TRACE(n);
        zelk_test::Store s;
        std::vector<Atom> calls(n, s.norm("tan(x)"));
        auto m = ks::match_family(s.atoms, s.atoms.mul(calls), kX);
        EXPECT_EQ(m.has_value(), n <= 24);
    }
    // A power of a call is one call.
    zelk_test::Store s;
    EXPECT_TRUE(ks::match_family(s.atoms, s.norm("tan(x)^30"), kX));
}

TEST(KernelSubst, MatchesOneFamily) {
    zelk_test::Store s;
    auto m = ks::match_family(s.atoms, s.norm("sqrt(cot(3*x + 1))*tan(3*x + 1)^2"), kX);
    ASSERT_TRUE(m);
    std::vector<std::string> names;
    for (Symbol n : m->names) names.emplace_back(n.name());
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(m->family, ks::Family::Trigonometric);
    EXPECT_EQ(m->arg, s.norm("3*x + 1"));
    EXPECT_EQ(m->slope, s.norm("3"));
    auto h = ks::match_family(s.atoms, s.norm("coth(y*x)"), kX);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->family, ks::Family::Hyperbolic);
    EXPECT_EQ(h->slope, s.norm("y"));
}

// The rationalising substitution u^L = x + 1: every power of the inner
// expression becomes a power of u, x becomes x(u) elsewhere (inside other
// radicals and calls too), other symbols stay.
TEST(KernelSubst, SubstitutesTheRadical) {
    struct Case {
        const char* f;
        std::int64_t l;
        const char* x_of_u;
        const char* want;
    };
    const Case cases[] = {
        {"sqrt(x + 1) + x", 2, "u^2 - 1", "u + u^2 - 1"},
        {"(x + 1)^(3/2)", 2, "u^2 - 1", "u^3"},
        {"(x + 1)^(1/4)*sqrt(x + 1)", 4, "u^4 - 1", "u*u^2"},  // normal forms keep like powers apart
        {"sqrt(x + 1)", 4, "u^4 - 1", "u^2"},
        {"sqrt(x)*y", 2, "u^2 - 1", "sqrt(u^2 - 1)*y"},
        {"sin(x)/(x + 1)", 2, "u^2 - 1", "sin(u^2 - 1)/u^2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        auto r = ks::subst_radical(s.atoms, s.norm(c.f), kX, s.norm("x + 1"), c.l, s.atoms.var("u"), s.norm(c.x_of_u));
        ASSERT_TRUE(r);
        EXPECT_EQ(s.norm(*r), s.norm(c.want));
    }
}

TEST(KernelSubst, SubstitutesTheKernel) {
    struct Case {
        const char* f;
        int kernel;
        const char* want;  // "" for nothing
    };
    const Case cases[] = {
        {"sqrt(tan(x))", 0, "t^(1/2)"},
        {"cot(x)*tan(x)^3", 0, "t^-1*t^3"},
        {"cot(x)", 1, "t"},
        {"tan(x)", 1, "t^-1"},
        {"y*tanh(x)^2", 2, "y*t^2"},
        {"tan(x)", 2, ""},  // not of the kernel's family
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        const Atom f = s.norm(c.f);
        auto m = ks::match_family(s.atoms, f, kX);
        ASSERT_TRUE(m);
        auto e = ks::subst_expr(s.atoms, f, kX, *m, c.kernel, s.atoms.var("t"));
        if (*c.want == '\0') {
            EXPECT_FALSE(e);
        } else {
            ASSERT_TRUE(e);
            EXPECT_EQ(s.norm(*e), s.norm(c.want));
        }
    }
}

TEST(KernelSubst, RewritesTwoTermIdentities) {
    struct Case {
        const char* f;
        const char* want;  // normal form after one pass; "" for unchanged
    };
    const Case cases[] = {
        {"2 + 2*tan(x)^2", "2*sec(x)^2"},
        {"y + y*cot(x)^2", "y*csc(x)^2"},
        {"3 - 3*sin(x)^2", "3*cos(x)^2"},
        {"1 - tanh(x)^2", "sech(x)^2"},
        {"(1 - tanh(x)^2)*tanh(x)", "sech(x)^2*tanh(x)"},
        {"sec(2*x)^2 - 1", "tan(2*x)^2"},
        {"y*cosh(x)^2 - y*sinh(x)^2", "y"},
        {"2 + 3*tan(x)^2", ""},
        {"1 + tan(x)^2 + x", ""},      // three terms
        {"sin(1 + tan(x)^2)", ""},     // call arguments are not entered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        const Atom f = s.norm(c.f);
        auto [r, changed] = ks::rewrite_pass(s.atoms, f, kX);
        EXPECT_EQ(changed, *c.want != '\0');
        EXPECT_EQ(s.norm(r), s.norm(*c.want != '\0' ? c.want : c.f));
    }
}

}  // namespace
