// Algebraic integration in t: constants split off, the candidates (each
// answer differentiated back), the rationalising substitution's site scan
// and its declines.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_algebraic.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace ks = zelk_calc::integral::kernel_subst;

const Symbol kT = Symbol::intern("t");

TEST(KernelAlgebraic, IntegratesAndDifferentiatesBack) {
    const char* cases[] = {
        "3*t/(1 + t^2)",
        "t^(1/2)/(1 + t^2)",         // u^2 = t, then real partial fractions
        "sqrt(t + 1)/t",
        "y*(t^2 + 1)^(1/2)",
        "(t + 1)^2*t^(1/2)",         // binomial, p integer
        "(t^(1/2) + t^(1/3))*t",     // expand and retry: L = 6 for the whole
        "1/(t^4 + 1)",
        "(2*t + 1)^(1/4)*t/(1 + sqrt(2*t + 1))",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        zelk_test::Store s;
        const Atom g = s.norm(c);
        auto r = ks::integrate_algebraic(s.atoms, g, kT, 0);
        ASSERT_TRUE(r);
        EXPECT_FALSE(zelk_calc::integral::contains_integral(*r)) << r->to_string();
        EXPECT_EQ(s.norm(*r), *r) << "not normalised";
        zelk_test::expect_antiderivative(s.atoms, g, *r, "t", {0.4, 1.3});
    }
}

TEST(KernelAlgebraic, ScalesByTheConstantFactors) {
    zelk_test::Store s;
    auto whole = ks::integrate_algebraic(s.atoms, s.norm("3*t/(1 + t^2)"), kT, 0);
    auto part = ks::integrate_algebraic(s.atoms, s.norm("t/(1 + t^2)"), kT, 0);
    ASSERT_TRUE(whole && part);
    EXPECT_EQ(*whole, s.norm(s.atoms.mul({s.atoms.num(3), *part})));
}

TEST(KernelAlgebraic, Declines) {
    const char* cases[] = {
        "y",                                 // free of t
        "(t + 1)^(1/2)*(t + 1)^(1/3)*t",     // L = 6
        "(2*t + 1)^(1/5)*t^(1/3)",           // denominator 5 and two inner expressions
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        zelk_test::Store s;
        // Raw: the normal form does not merge the powers anyway, but the scan
        // must see both sites.
        EXPECT_FALSE(ks::integrate_algebraic(s.atoms, s.raw(c), kT, 0));
    }
}

TEST(KernelAlgebraic, CollectsRadicalSites) {
    struct Case {
        const char* f;
        bool ok;
        std::size_t sites;
    };
    const Case cases[] = {
        {"sqrt(t + 1)/t", true, 1},
        {"(t + 1)^(1/2)*(t + 1)^(1/3)", true, 2},
        {"sqrt(t + 1)*sqrt(t + 2)", false, 0},   // two inner expressions
        {"(2*t + 1)^(1/5)", false, 0},           // denominator 5
        {"sqrt(2)*t^(3/4)", true, 1},            // a constant root is no site
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        std::optional<Atom> inner;
        std::vector<std::int64_t> dens;
        unsigned count = 0;
        EXPECT_EQ(ks::collect_radical_sites(s.atoms, s.raw(c.f), kT, inner, dens, count), c.ok);
        if (c.ok) { EXPECT_EQ(dens.size(), c.sites); }
    }
    // Nine sites are one too many.
    zelk_test::Store s;
    std::vector<Atom> fs(9, s.atoms.fun("sqrt", {s.norm("t + 1")}));
    std::optional<Atom> inner;
    std::vector<std::int64_t> dens;
    unsigned count = 0;
    EXPECT_FALSE(ks::collect_radical_sites(s.atoms, s.atoms.mul(fs), kT, inner, dens, count));
}

}  // namespace
