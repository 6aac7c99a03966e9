// The binomial and rationalising substitution stage: checked fractions,
// the three classical substitutions and t^L = a*x + c (every answer
// differentiated back), the site scan and the declines.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "calc/integral/binomial.hpp"
#include "calc/integral/helpers.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
namespace bi = zelk_calc::integral::binomial;

const Symbol kX = Symbol::intern("x");
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(BinomialRat, ReducesAndRefusesOverflow) {
    auto r = bi::Rat::make(6, -4);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->num, -3);
    EXPECT_EQ(r->den, 2);
    EXPECT_FALSE(bi::Rat::make(1, 0));
    // Moving the sign to the numerator would negate the most negative value.
    EXPECT_FALSE(bi::Rat::make(1, kMin));
    EXPECT_FALSE((bi::Rat{kMin, 1}.div(bi::Rat{-1, 1})));
    EXPECT_FALSE((bi::Rat{kMax, 1}.add(bi::Rat{1, 1})));
    EXPECT_FALSE((bi::Rat{1, kMax}.add(bi::Rat{1, kMax - 1})));
    EXPECT_FALSE((bi::Rat{3, 1}.div(bi::Rat{0, 1})));
    // An exact result in range survives a large intermediate product.
    auto big = bi::Rat{kMax, 2}.add(bi::Rat{kMax, 2});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->num, kMax);
    EXPECT_EQ(big->den, 1);
    auto q = bi::Rat{2, 3}.div(bi::Rat{-4, 9});
    ASSERT_TRUE(q);
    EXPECT_EQ(q->num, -3);
    EXPECT_EQ(q->den, 2);
}

const zelk_test::IntegrandCase kSolved[] = {
    // p integer: x = t^6.
    {"x^(1/2)*(1 + x^(1/3))^2", "", 0.4, 2.1},
    {"x^(1/2)*(1 + x^(1/3))^(-1)", "", 0.4, 2.1},
    // (m + 1)/n integer: t^2 = 1 + x^2.
    {"x^3*(1 + x^2)^(1/2)", "", 0.4, 2.1},
    {"x*(x + 1)^(1/2)", "", 0.4, 2.1},
    {"5*x^2*(3 - 2*x^3)^(2/3)", "", 0.3, 0.9},
    // (m + 1)/n + p integer: t^2 = x^-2 + 1.
    {"x^(-2)*(1 + x^2)^(-3/2)", "", 0.4, 2.1},
    {"(1 + x^2)^(1/2)", "", 0.4, 2.1},
    {"y*x^(-4)*(2 + 3*x^2)^(-1/2)", "", 0.4, 2.1},
    // Phase B: two bases in one radicand, t^4 = 2*x + 1.
    {"x*(2*x + 1)^(1/4)/(1 + sqrt(2*x + 1))", "", 0.4, 2.1},
    {"sqrt(x + 1)/x", "", 0.4, 2.1},
    {"(x + 1)^(1/3)/(1 + (x + 1)^(2/3))", "", 0.6, 2.1},
    {"(x + 1)^(1/5)", "", 0.6, 2.1},  // (m + 1)/n = 1
};

TEST(Binomial, SolvesByDifferentiation) {
    zelk_test::expect_integrand_cases<zelk_test::Store>(
        kSolved, [](zelk_test::Store& s, Atom f) { return bi::integrate_binomial(s.atoms, f, kX); },
        [](zelk_test::Store&, Atom, Atom) { return true; });
}

TEST(Binomial, Declines) {
    const char* cases[] = {
        "x*(1 + x^2)^(1/7)",                   // s = 7 > 6; the radicand is not linear
        "sqrt(x + 1)/(1 + (x + 1)^(1/3))",     // L = 6 > 4
        "sqrt(x + 1)*sqrt(x + 2)",             // two radicands
        "x^(1/2) + (1 + x)^(1/2)",             // a sum
        "y^(1/2)",                             // free of x
        "x^(1/2)*(1 + x^(1/3))^9",             // |p| > 8
        "x^(1/2)*(1 + x^(1/3))^2*(1 + x)^(1/2)",  // two binomial bases, two radicands
        "sin(x)*(1 + x^2)^(1/2)",              // a factor that is neither
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        zelk_test::Store s;
        EXPECT_FALSE(bi::integrate_binomial(s.atoms, s.norm(c), kX));
    }
}

TEST(Binomial, NeedsAFreeSubstitutionName) {
    zelk_test::Store s;
    const Symbol t = Symbol::intern("t");
    // Integrating in t with u present leaves no name for the substitution.
    EXPECT_FALSE(bi::integrate_binomial(s.atoms, s.norm("u*t^(1/2)*(1 + t^(1/3))^2"), t));
    auto r = bi::integrate_binomial(s.atoms, s.norm("t^(1/2)*(1 + t^(1/3))^2"), t);
    ASSERT_TRUE(r);
    zelk_test::expect_antiderivative(s.atoms, s.norm("t^(1/2)*(1 + t^(1/3))^2"), *r, "t", {0.5, 1.7});
}

TEST(Binomial, CollectsFractionalSites) {
    struct Case {
        const char* f;
        bool ok;
        const char* radicand;  // "" for none
        std::vector<std::int64_t> dens;
    };
    const Case cases[] = {
        {"x*(2*x + 1)^(1/4)/(1 + sqrt(2*x + 1))", true, "2*x + 1", {4, 2}},
        {"sqrt(2)*x", true, "", {}},  // a constant root is no site
        {"sqrt(x + 1)*(x + 2)^(1/2)", false, "", {}},
        {"(x^2 + 1)^(3/7)", true, "x^2 + 1", {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        std::optional<Atom> y;
        std::vector<std::int64_t> dens;
        unsigned count = 0;
        EXPECT_EQ(bi::collect_frac_sites(s.atoms, s.norm(c.f), kX, y, dens, count), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(y.has_value(), *c.radicand != '\0');
        if (y) { EXPECT_EQ(*y, s.norm(c.radicand)); }
        std::sort(dens.begin(), dens.end());
        std::vector<std::int64_t> want = c.dens;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(dens, want);
    }
    // Seventeen sites are one too many.
    zelk_test::Store s;
    std::vector<Atom> fs;
    for (int i = 0; i < 17; ++i) fs.push_back(s.atoms.fun("sqrt", {s.norm("x + 1")}));
    std::optional<Atom> y;
    std::vector<std::int64_t> dens;
    unsigned count = 0;
    EXPECT_FALSE(bi::collect_frac_sites(s.atoms, s.atoms.mul(fs), kX, y, dens, count));
    fs.pop_back();
    y.reset();
    dens.clear();
    count = 0;
    EXPECT_TRUE(bi::collect_frac_sites(s.atoms, s.atoms.mul(fs), kX, y, dens, count));
}

}  // namespace
