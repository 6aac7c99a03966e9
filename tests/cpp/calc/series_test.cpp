/*
 * Tests substitution of a variable by an expression in raw atoms, and the bound on Taylor orders.
 * The substitution cases pin down the printed raw result: only whole variable names are replaced,
 * function names are left alone, and the replacement is not searched again. An expression free of
 * the variable comes back as the identical atom, and a 100001-term chain must still be handled.
 * The Taylor test checks that an order above 20 throws a Panic without adding any atom to the
 * store, and that order 20 still works.
 */
#include "calc/series.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/error.hpp"

#include "../rewrite/store.hpp"

namespace {

using zelk_calc::series::substitute;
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
    // same() asks for the very atom that was passed in, not an equal copy rebuilt from it.
    EXPECT_TRUE(substitute(s.atoms, e, "x", s.raw("1")).same(e));
}

TEST(Substitute, LongRawChains) {
    zelk_test::Store s;
    std::string text = "x";
    for (int i = 0; i < 100000; ++i) text += " + x*y";
    zelk_atom::Atom out = s.norm(substitute(s.atoms, s.raw(text), "x", s.raw("2")));
    // 100001 is the leading x plus 100000 copies of x*y; each stays its own argument after
    // normalisation.
    EXPECT_EQ(out.args().size(), 100001u);
    EXPECT_EQ(out.to_string().substr(0, 14), "2 + (2*y) + (2");
}

// 21! overflows 64 bits: the order is refused before a single derivative
// or term is built, whatever the size of f.
TEST(TaylorSeries, OrderAboveTwentyRefusedBeforeAnyWork) {
    zelk_test::Store s;
    const zelk_atom::Atom f = s.raw("sin(x)*exp(x^2)*tan(3*x + 1)");
    const zelk_atom::Atom zero = s.raw("0");
    const zelk_atom::Symbol x = zelk_atom::Symbol::intern("x");
    for (std::uint64_t order : {21ull, 22ull, ~0ull}) {
        // The store size is read before the call so it can be checked unchanged after the Panic.
        const std::size_t before = s.atoms.size();
        try {
            taylor_series(s.atoms, f, x, zero, order);
            ADD_FAILURE() << "order " << order << " was accepted";
        } catch (const zelk_core::Panic& e) {
            EXPECT_STREQ(e.what(), "factorial fits in i64");
        }
        EXPECT_EQ(s.atoms.size(), before);
    }
    EXPECT_EQ(s.norm(taylor_series(s.atoms, s.raw("exp(x)"), x, zero, 20)).args().size(), 21u);
}

}  // namespace
