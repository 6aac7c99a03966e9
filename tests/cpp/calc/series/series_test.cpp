#include "calc/series/series.hpp"
#include "calc/series/series_coeff.hpp"

#include <string>

#include <gtest/gtest.h>

#include "calc/terms/collect.hpp"
#include "core/error.hpp"

#include "../../rewrite/store.hpp"

namespace {

using zelk_calc::series::substitute;
using zelk_calc::terms::collect_terms;
using zelk_calc::series::taylor_series;

TEST(Substitute, RawAndBottomUp) {
    struct Case {
        const char* input;  // raw
        const char* var;
        const char* replacement;  // raw
        const char* expected;     // printed raw result
    };
    const Case cases[] = {
        {"x^2 + x", "x", "y + 1", "((y + 1)^2) + (y + 1)"},
        {"f(x)", "f", "2", "f(x)"},              // function names are not variables
        {"x", "x", "x + 1", "x + 1"},            // the replacement is not searched
        {"sin(x)*x0", "x", "0", "(sin(0))*x0"},  // whole names only
        {"x + 0", "x", "x", "x + 0"},
    };
    zelk_test::Store s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(substitute(s.atoms, s.raw(c.input), c.var, s.raw(c.replacement)).to_string(), c.expected);
    }
    zelk_atom::Atom e = s.raw("f(y, z^2) + y");
    EXPECT_TRUE(substitute(s.atoms, e, "x", s.raw("1")).same(e));
}

TEST(Substitute, LongRawChains) {
    zelk_test::Store s;
    std::string text = "x";
    for (int i = 0; i < 100000; ++i) text += " + x*y";
    zelk_atom::Atom out = s.norm(substitute(s.atoms, s.raw(text), "x", s.raw("2")));
    EXPECT_EQ(out.args().size(), 100001u);
    EXPECT_EQ(out.to_string().substr(0, 14), "2 + (2*y) + (2");
}

// 21! overflows 64 bits: the symbolic route refuses the order before a
// single derivative or term is built, whatever the size of f.
TEST(TaylorSeries, SymbolicRouteRefusesOrdersAboveTwentyBeforeAnyWork) {
    zelk_test::Store s;
    const zelk_atom::Atom f = s.raw("sin(x)*exp(x^2)*tan(3*x + 1)");
    const zelk_atom::Atom zero = s.raw("0");
    const zelk_atom::Symbol x = zelk_atom::Symbol::intern("x");
    for (std::uint64_t order : {21ull, 22ull, ~0ull}) {
        const std::size_t before = s.atoms.size();
        try {
            zelk_calc::series::symbolic_taylor(s.atoms, f, x, zero, order);
            ADD_FAILURE() << "order " << order << " was accepted";
        } catch (const zelk_core::UserError& e) {
            EXPECT_NE(std::string(e.what()).find("at most 20"), std::string::npos);
        }
        EXPECT_EQ(s.atoms.size(), before);
    }
    EXPECT_EQ(s.norm(taylor_series(s.atoms, s.raw("exp(x)"), x, zero, 20)).args().size(), 21u);
}

// Where the symbolic route already folds every value, the power-series
// route gives the same polynomial (the symbolic one has its number
// products folded by collection); elsewhere it folds what that one leaves.
TEST(TaylorSeries, RationalRouteAgreesWithTheSymbolicOne) {
    struct Case {
        const char* f;
        const char* point;
        unsigned order;
        const char* folded;  // nullptr: the symbolic route's own result
    };
    const Case cases[] = {
        {"exp(x)", "0", 6, nullptr},
        {"sin(x)", "0", 7, nullptr},
        {"cos(3*x)", "0", 6, nullptr},
        {"x^3 + 2*x", "1", 4, nullptr},
        {"exp(2*x)*x", "0", 5, nullptr},
        {"x^3", "2", 2, nullptr},
        {"1/(1 - x)", "0", 3, "1 + x + (x^2) + (x^3)"},
        {"sqrt(1 + x)", "0", 2, "1 + (-1*(8^-1)*(x^2)) + (x*(2^-1))"},
        {"sec(x)", "0", 4, "1 + (5*(24^-1)*(x^4)) + ((2^-1)*(x^2))"},
        {"cos(x)", "pi", 2, "-1 + ((2^-1)*((x + (-1*pi))^2))"},
        {"sin(x)", "pi/2", 2, "1 + (-1*(2^-1)*((x + (-1*pi*(2^-1)))^2))"},
        {"tan(x)", "pi/4", 1, "1 + (2*(x + (-1*pi*(4^-1))))"},
        {"atan(x) + asinh(x)", "0", 3, "(-1*(2^-1)*(x^3)) + (2*x)"},
    };
    const zelk_atom::Symbol x = zelk_atom::Symbol::intern("x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        zelk_test::Store s;
        const zelk_atom::Atom f = s.raw(c.f), a = s.norm(c.point);
        const zelk_atom::Atom got = taylor_series(s.atoms, f, x, a, c.order);
        if (c.folded) {
            EXPECT_EQ(got.to_string(), c.folded);
        } else {
            const zelk_atom::Atom want = zelk_calc::series::symbolic_taylor(s.atoms, f, x, a, c.order);
            EXPECT_EQ(collect_terms(s.atoms, got).to_string(), collect_terms(s.atoms, want).to_string());
        }
    }
}

// Past the 64-bit range of a number atom, or past the order limit, the
// answer is a typed refusal, never a wrong or truncated polynomial.
TEST(TaylorSeries, LimitsAreTypedErrors) {
    zelk_test::Store s;
    const zelk_atom::Symbol x = zelk_atom::Symbol::intern("x");
    const zelk_atom::Atom zero = s.raw("0");
    EXPECT_EQ(s.norm(taylor_series(s.atoms, s.raw("1/(1 - x)"), x, zero, 40)).args().size(), 41u);
    EXPECT_THROW(taylor_series(s.atoms, s.raw("exp(x)"), x, zero, 21), zelk_core::UserError);
    EXPECT_THROW(taylor_series(s.atoms, s.raw("1/x + 1"), x, zero, 2), zelk_core::UserError);  // a pole
    EXPECT_THROW(taylor_series(s.atoms, s.raw("log(x)"), x, zero, 2), zelk_core::UserError);
    EXPECT_THROW(taylor_series(s.atoms, s.raw("1/(1 - x)"), x, zero, 1001), zelk_core::UserError);
    // 20000 subterms times 1001 coefficients is past the memory budget:
    // the symbolic route refuses the order instead of filling memory
    std::string big = "x";
    for (int k = 1; k < 5000; ++k) big += " + sin(" + std::to_string(k) + "*x)";
    EXPECT_THROW(taylor_series(s.atoms, s.raw(big), x, zero, 1000), zelk_core::UserError);
}

// Coefficients with generators: sums merge like monomials (also with
// themselves), division takes one term only, and the work budget ends a
// computation with NoSeries instead of running on.
TEST(SeriesCoeff, GeneratorArithmeticAndLimits) {
    using zelk_calc::series::Coeff;
    using zelk_calc::series::CoeffBudget;
    using zelk_calc::series::NoSeries;
    zelk_test::Store s;
    const zelk_atom::Atom gens[] = {s.atoms.var("t"), s.atoms.var("u")};
    auto show = [&](const Coeff& c) { return s.norm(*c.to_atom(s.atoms, gens)).to_string(); };
    const Coeff t = Coeff::generator(0), u = Coeff::generator(1);
    Coeff a = t + Coeff(2);
    EXPECT_EQ(show(a * a), "4 + (4*t) + (t^2)");
    Coeff twice = a;
    twice += twice;
    EXPECT_EQ(show(twice), "4 + (2*t)");
    Coeff cancel = a;
    cancel += -a;
    EXPECT_TRUE(cancel.is_zero());
    const Coeff q = (t * t * u * Coeff(3)) / (t * Coeff(2));
    EXPECT_EQ(show(q), "3*t*u*(2^-1)");
    EXPECT_EQ(show(Coeff(1) / (t * u)), "(t^-1)*(u^-1)");
    EXPECT_THROW(Coeff(1) / a, NoSeries);  // two terms
    EXPECT_THROW(Coeff::generator(zelk_calc::series::kMaxGenerators), NoSeries);
    {
        CoeffBudget budget(9);
        (void)((t + Coeff(1)) * (u + Coeff(1)));  // 2*2 term products
        EXPECT_THROW((void)((t + u + Coeff(1)) * (t + u)), NoSeries);  // 3*3 more
    }
    (void)((t + u + Coeff(1)) * (t + u));  // the budget ends with its scope
}

}  // namespace
