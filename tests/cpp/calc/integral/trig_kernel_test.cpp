// The trigonometric kernel stage: its matcher, the partial fractions in the
// kernel, the exact binomials, the work counter, and the tangent-secant
// family (closed forms compared, every answer differentiated back).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/trig_kernel.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace tk = zelk_calc::integral::trig_kernel;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");

bool same_value(zelk_test::Store& s, Atom a, Atom b) { return zelk_test::same_collected(s.atoms, a, b); }

TEST(TrigKernel, BinomialsAreExactOrNothing) {
    const struct {
        std::int64_t n, k;
        std::optional<std::int64_t> want;
    } cases[] = {
        {0, 0, 1},
        {8, 3, 56},
        {8, 8, 1},
        {66, 33, 7219428434016265740},
        {62, 31, 465428353255261088},
        {67, 33, std::nullopt},  // 14226520737620288370 > 2^63 - 1
        {72, 25, std::nullopt},
        {72, 47, std::nullopt},  // by symmetry
        {72, 72, 1},
        {5, 6, std::nullopt},
        {5, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.k));
        EXPECT_EQ(tk::binomial(c.n, c.k), c.want);
    }
}

TEST(TrigKernel, MatchTrigPowAndPairs) {
    zelk_test::Store s;
    EXPECT_EQ(tk::match_trig_pow(s.norm("tan(2*x)^3"))->power, 3);
    EXPECT_EQ(tk::match_trig_pow(s.norm("sec(x)^(-8)"))->name, "sec");
    EXPECT_EQ(tk::match_trig_pow(s.norm("csc(x)"))->power, 1);
    for (const char* no : {"sin(x)^9", "sinh(x)", "sin(x)^(1/2)", "log(x)", "x"}) {
        EXPECT_FALSE(tk::match_trig_pow(s.norm(no))) << no;
    }
    EXPECT_EQ(tk::trig_pair("cot"), (std::pair{-1, 1}));
    EXPECT_EQ(tk::trig_pair("csc"), (std::pair{-1, 0}));
    EXPECT_FALSE(tk::trig_pair("exp"));
}

TEST(TrigKernel, TermAsKernelPower) {
    zelk_test::Store s;
    const Atom arg = s.norm("2*x");
    const auto tp = tk::term_as_kernel_power(s.atoms, s.norm("3*y*csc(2*x)^2"), true, arg, kX);
    ASSERT_TRUE(tp);
    EXPECT_EQ(tp->first, s.norm("3*y"));
    EXPECT_EQ(tp->second, -2);
    EXPECT_EQ(tk::term_as_kernel_power(s.atoms, s.norm("y"), true, arg, kX)->second, 0);
    // Wrong kind, wrong argument, a second factor.
    for (const char* no : {"cos(2*x)", "sin(x)", "sin(2*x)*csc(2*x)^3*x"}) {
        EXPECT_FALSE(tk::term_as_kernel_power(s.atoms, s.norm(no), true, arg, kX)) << no;
    }
}

TEST(TrigKernel, MatchK1) {
    zelk_test::Store s;
    {
        const auto m = tk::match_k1(s.atoms, s.norm("(1 + sin(x))/(2 + 3*sin(x))^2"), kX);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->terms.size(), 2u);
        EXPECT_EQ(m->terms[0], (std::pair{s.atoms.num(1), std::int64_t{0}}));
        EXPECT_EQ(m->terms[1], (std::pair{s.atoms.num(1), std::int64_t{1}}));
        EXPECT_TRUE(m->den_const.is_num(2));
        EXPECT_TRUE(m->den_coeff.is_num(3));
        EXPECT_EQ(m->den_power, 2);
        EXPECT_TRUE(m->is_sin);
    }
    {
        // cos^-3 (1 + cos)^-3: the lower power moves into E.
        const auto m = tk::match_k1(s.atoms, s.norm("(cos(x) + cos(x)^2)^(-3)"), kX);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->terms.size(), 1u);
        EXPECT_EQ(m->terms[0].second, -3);
        EXPECT_TRUE(m->den_const.is_num(1));
        EXPECT_TRUE(m->den_coeff.is_num(1));
        EXPECT_EQ(m->den_power, 3);
        EXPECT_FALSE(m->is_sin);
    }
    {
        // The reciprocal product is read factor by factor: one entry K^-1.
        const auto m = tk::match_k1(s.atoms, s.norm("1/(sin(x)*(2 + 3*sin(x)))"), kX);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->terms.size(), 1u);
        EXPECT_EQ(m->terms[0], (std::pair{s.atoms.num(1), std::int64_t{-1}}));
        EXPECT_EQ(m->den_power, 1);
    }
    {
        // A positive power of a sum is expanded into the entries.
        const auto m = tk::match_k1(s.atoms, s.norm("y*sec(x)*(1 + cos(x))^2/(2 + cos(x))"), kX);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->constants, std::vector<Atom>{s.norm("y")});
        ASSERT_EQ(m->terms.size(), 3u);
        EXPECT_EQ(m->terms[0], (std::pair{s.atoms.num(1), std::int64_t{-1}}));
        EXPECT_EQ(m->terms[1], (std::pair{s.atoms.num(2), std::int64_t{0}}));
        EXPECT_EQ(m->terms[2], (std::pair{s.atoms.num(1), std::int64_t{1}}));
    }
    for (const char* no : {
             "sin(x)^2/(1 + cos(x))",            // mixed kinds
             "1/(2 + 3*sin(x))",                 // every power 0
             "sin(x)/(1 + sin(2*x))",            // two arguments
             "tan(x)*sin(x)/(2 + sin(x))",       // tan is of neither kind
             "sin(x)/(2 + sin(x)^2)",            // powers 0 and 2 are not consecutive
             "sin(x)/((2 + sin(x))*(3 + sin(x)))",  // two denominators
             "sin(y)/(2 + sin(y))",              // slope 0
             "x*sin(x)/(2 + sin(x))",
         }) {
        EXPECT_FALSE(tk::match_k1(s.atoms, s.norm(no), kX)) << no;
    }
}

TEST(TrigKernel, PeelWritesPartialFractionsInOrder) {
    zelk_test::Store s;
    const Atom k = s.norm("sin(x)");
    const Atom q = s.norm("2 + 3*sin(x)");
    std::vector<Atom> pieces;
    ASSERT_TRUE(tk::peel(s.atoms, s.atoms.num(1), 1, 1, s.atoms.num(2), s.atoms.num(3), k, q, pieces));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], s.norm("csc(x)/2"));
    EXPECT_EQ(pieces[1], s.norm("(-3/2)*(2 + 3*sin(x))^(-1)"));

    // 1/(cos^2 (2 + cos)^2): the pieces add up to the integrand.
    pieces.clear();
    const Atom kc = s.norm("cos(x)");
    ASSERT_TRUE(tk::peel(s.atoms, s.atoms.num(1), 2, 2, s.atoms.num(2), s.atoms.num(1), kc, s.norm("2 + cos(x)"), pieces));
    for (double at : {0.3, 1.1}) {
        auto want = zelk_test::value_at(s.norm("sec(x)^2*(2 + cos(x))^(-2)"), "x", at);
        auto got = zelk_test::value_at(s.atoms.add(pieces), "x", at);
        ASSERT_TRUE(want && got);
        EXPECT_NEAR(got->real(), want->real(), 1e-12);
    }
    // a + m past 16.
    pieces.clear();
    EXPECT_FALSE(tk::peel(s.atoms, s.atoms.num(1), 9, 8, s.atoms.num(2), s.atoms.num(1), kc, s.norm("2 + cos(x)"), pieces));
}

TEST(TrigKernel, KernelPathIntegrates) {
    const zelk_test::IntegrandCase cases[] = {
        {"(1 + sin(x))/(3 + 2*sin(x))^2", "", 0.3, 1.2},
        {"(1 + sin(x))/(2 + 3*sin(x))^2", "", 0.3, 1.2},  // rewritten to (q^-2 + q^-1)/3
        {"1/(sin(x)*(2 + 3*sin(x)))", "", 0.3, 1.2},
        {"(cos(x) + cos(x)^2)^(-3)", "", 0.3, 1.2},
        {"sin(2*x + 1)^2/(2 + sin(2*x + 1))", "", 0.3, 1.2},
        {"y*cos(x)^3/(3 + cos(x))^2", "", 0.3, 1.2},
    };
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        cases, [](zelk_test::Store& s, Atom f) { return tk::integrate_trig_kernel(s.atoms, f, kX); },
        [](zelk_test::Store&, Atom, Atom) { return true; });
}

TEST(TrigKernel, TangentSecantFamily) {
    const zelk_test::IntegrandCase cases[] = {
        {"tan(x)*sec(x)", "sec(x)", 0.3, 1.2},
        {"tan(x)*sec(x)^2", "tan(x)^2/2", 0.3, 1.2},
        {"tan(x)^3*sec(x)", "sec(x)^3/3 - sec(x)", 0.3, 1.2},
        {"cot(x)*csc(x)^2", "-cot(x)^2/2", 0.3, 1.2},
        {"tan(2*x)*sec(2*x)", "sec(2*x)/2", 0.3, 0.7},
        {"y*tan(x/3 + 1)^2*sec(x/3 + 1)^4", "", 0.3, 1.2},
        {"tan(x)^5*sec(x)^3", "", 0.3, 1.2},
        {"cot(x)^3*csc(x)^5", "", 0.3, 1.2},
        {"tan(x)^8*sec(x)^8", "", 0.3, 1.2},
    };
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        cases, [](zelk_test::Store& s, Atom f) { return tk::integrate_trig_kernel(s.atoms, f, kX); }, same_value);
}

TEST(TrigKernel, FamilyCaseCIntegratesAgain) {
    zelk_test::Store s;
    const Atom f = s.norm("tan(x)^2*sec(x)");
    const std::optional<Atom> r = tk::try_tan_sec_family(s.atoms, f, kX, 0);
    ASSERT_TRUE(r);
    zelk_test::expect_antiderivative(s.atoms, f, *r, "x", {0.3, 1.2});
}

TEST(TrigKernel, Declines) {
    for (const char* text : {
             "tan(x^2)*sec(x^2)",     // not linear
             "sin(x)^2/(1 + cos(x))", // mixed kinds, no family
             "1/(2 + 3*sin(x))",
             "y",
         }) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        EXPECT_FALSE(tk::integrate_trig_kernel(s.atoms, s.norm(text), kX));
    }
    // Outside the family, the parity substitution: t = sin(x) for the odd
    // powers of cos, t = cos(x) for those of sin, with multiples of x.
    for (const char* text : {"sec(x)^3", "tan(x)^9*sec(x)", "tan(x)*sec(2*x)", "tan(x)*csc(x)"}) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        const Atom f = s.norm(text);
        const std::optional<Atom> r = tk::integrate_trig_kernel(s.atoms, f, kX);
        ASSERT_TRUE(r);
        zelk_test::expect_antiderivative(s.atoms, f, *r, "x", {0.3, 0.6});
    }
}

TEST(TrigKernel, WorkCounterIsResetOnEntry) {
    // A count left over past the limit by an earlier call does not stop this one.
    zelk_test::Store s;
    tk::KERNEL_WORK = tk::kKernelWorkLimit + 1;
    EXPECT_TRUE(tk::integrate_trig_kernel(s.atoms, s.norm("(1 + sin(x))/(3 + 2*sin(x))^2"), kX));
    EXPECT_LT(tk::KERNEL_WORK, 100u);
}

// The kernel power 72 needs C(72, j) past 2^63 from j = 25: a saturated
// coefficient would enter the rewrite silently; the exact one fails and
// the stage declines before the work limit.
TEST(TrigKernel, BinomialOverflowDeclines) {
    zelk_test::Store s;
    const Atom f = s.norm("sin(x)^8*csc(x)^(-8)*(sin(x)^7 + sin(x)^8)^8/(1 + sin(x))");
    const auto m = tk::match_k1(s.atoms, f, kX);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->terms.front().second, 72);
    EXPECT_FALSE(tk::integrate_trig_kernel(s.atoms, f, kX));
    EXPECT_LT(tk::KERNEL_WORK, tk::kKernelWorkLimit);
}

}  // namespace
