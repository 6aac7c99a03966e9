// The product-to-sum prepass: the sums it writes (in order, with the
// vanishing and constant terms of the identities dropped), its declines,
// and, through the driver, the antiderivatives of the rewritten sums.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/trig_reduce.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace tr = zelk_calc::integral::trig_reduce;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");

TEST(TrigReduce, RewritesProductsIntoSums) {
    // want: the terms of the raw sum, each compared after normalisation, in order.
    const struct {
        const char* f;
        std::vector<const char*> terms;
    } cases[] = {
        {"sin(x)^2", {"2^(-1)", "-1*2^(-1)*cos(2*x)"}},
        {"sin(x)*cos(x)", {"2^(-1)*sin(2*x)"}},
        {"cos(x)^2", {"2^(-1)", "2^(-1)*cos(2*x)"}},
        {"sin(3*x)*cos(5*x)", {"2^(-1)*sin(8*x)", "-1*2^(-1)*sin(2*x)"}},
        {"x*sin(x)*cos(2*x)", {"x*2^(-1)*sin(3*x)", "x*(-1)*2^(-1)*sin(x)"}},
        {"cos(x + 1)*cos(x - 1)", {"2^(-1)*cos(-2)", "2^(-1)*cos(2*x)"}},  // (x - 1) - (x + 1)
        // A power of a product counts its factors: cos, cos, sin, sin.
        {"(sin(x)*cos(x))^2",
         {"2^(-2)", "-1*2^(-2)*cos(2*x)", "2^(-2)*cos(2*x)", "-1*2^(-3)", "-1*2^(-3)*cos(4*x)"}},
        {"cos(2*x + y)*sin(x)", {"2^(-1)*sin(3*x + y)", "-1*2^(-1)*sin(x + y)"}},
        // Depth first: cos(x)cos(x) = (1 + cos 2x)/2, then cos(x) times each.
        {"cos(x)^3", {"2^(-1)*cos(x)", "2^(-2)*cos(x)", "2^(-2)*cos(3*x)"}},
        {"sin(x)*sin(2*x)*sin(3*x)",
         {"2^(-2)*sin(2*x)", "2^(-2)*sin(4*x)", "-1*2^(-2)*sin(6*x)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        const Atom f = s.norm(c.f);
        const std::optional<Atom> r = tr::trig_reduce_products(s.atoms, f, kX);
        ASSERT_TRUE(r);
        ASSERT_TRUE(r->is_add());
        ASSERT_EQ(r->args().size(), c.terms.size()) << r->to_string();
        for (std::size_t i = 0; i < c.terms.size(); ++i) {
            EXPECT_TRUE(r->args()[i].is_mul()) << i;
            EXPECT_EQ(s.norm(r->args()[i]), s.norm(c.terms[i])) << i << ": " << r->to_string();
        }
    }
}

TEST(TrigReduce, Declines) {
    const char* cases[] = {
        "cos(x)",                 // one factor
        "sin(x)^9",               // an other factor: no sine counted
        "sin(x)^4*cos(x)^5",      // nine factors
        "sin(x^2)*cos(x)",        // argument not linear
        "x*exp(x)",               // nothing to rewrite
        "sin(x)^(-2)*cos(x)",     // a negative power is an other factor
        // 2^7 = 128 terms: past the bound of 64.
        "sin(x)*sin(2*x)*sin(4*x)*sin(8*x)*sin(16*x)*sin(32*x)*sin(64*x)*sin(128*x)",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        zelk_test::Store s;
        EXPECT_FALSE(tr::trig_reduce_products(s.atoms, s.norm(text), kX));
    }
}

TEST(TrigReduce, ReduceStopsPastTheOutputBound) {
    zelk_test::Store s;
    std::vector<tr::TrigLin> trig;
    for (int k = 0; k < 8; ++k) trig.push_back({s.atoms.num(std::int64_t{1} << k), s.atoms.num(0), true});
    std::vector<tr::SumTerm> out;
    EXPECT_FALSE(tr::reduce(s.atoms, trig, 1, 0, out));
    // Seven factors fit: 64 terms, each with six halvings.
    trig.pop_back();
    out.clear();
    ASSERT_TRUE(tr::reduce(s.atoms, trig, 1, 0, out));
    EXPECT_EQ(out.size(), 64u);
    for (const tr::SumTerm& t : out) EXPECT_EQ(t.halvings, 6u);
}

TEST(TrigReduce, LinearHelpers) {
    zelk_test::Store s;
    EXPECT_EQ(tr::build_linear(s.atoms, s.norm("1 + 1"), s.atoms.num(0), kX), s.norm("2*x"));
    EXPECT_EQ(tr::build_linear(s.atoms, s.atoms.num(1), s.norm("y"), kX), s.norm("x + y"));
    EXPECT_EQ(tr::build_linear(s.atoms, s.atoms.num(0), s.atoms.num(0), kX), s.atoms.num(0));
    const Atom y = s.norm("y");
    EXPECT_TRUE(tr::sub(s.atoms, y, y).is_num(0));
    EXPECT_EQ(tr::sub(s.atoms, s.norm("2*y"), y), y);
}

// Through the integration entry: the driver expands and integrates the sum.
TEST(TrigReduce, RewrittenSumsIntegrate) {
    const zelk_test::IntegrandCase cases[] = {
        {"sin(x)^2", "", 0.3, 1.2},
        {"sin(3*x)*cos(5*x)", "", 0.3, 1.2},
        {"x*sin(x)*cos(2*x)", "", 0.3, 1.2},
        {"sin(x)*sin(2*x)*sin(3*x)*cos(x)", "", 0.3, 1.2},
        {"cos(2*x + 1)*cos(3*x - 2)*sin(x)", "", 0.3, 1.2},
        {"x^2*sin(x)*cos(x)", "", 0.3, 1.2},
    };
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        cases, [](zelk_test::Store& s, Atom f) -> std::optional<Atom> { return in::integrate_with_options(s.atoms, f, kX, true); },
        [](zelk_test::Store&, Atom, Atom) { return true; });
}

}  // namespace
