#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "calc/base/expand.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"

namespace {

using zelk_atom::Atom;
using zelk_calc::expand::expand_bounded;
using zelk_calc::expand::expand_rec;
using zelk_calc::expand::expand_unbounded;

struct Store {
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms{arena};
    Atom parse(const std::string& text) { return zelk_parse::parser::parse_or_throw(atoms, text); }
};

std::string show(const std::optional<Atom>& a) { return a ? zelk_atom::to_string(*a) : "unchanged"; }

TEST(ExpandBounded, DistributesWithinTheBudgetAndReportsNothingElse) {
    struct Case { const char* input; const char* want; };
    const Case cases[] = {
        {"x*(y + 1)", "(x*y) + (x*1)"},
        {"x + y*(z + 1)", "x + ((y*z) + (y*1))"},  // the expanded term stays nested
        {"(a + b)*(c + d)", "((a*c) + (a*d)) + ((b*c) + (b*d))"},
        {"(a + b)^2", "((a*a) + (a*b)) + ((b*a) + (b*b))"},
        {"x + y", "unchanged"},
        {"(x + 1)^9", "unchanged"},
        {"(x + 1)^y", "unchanged"},
        {"(x + 1)^1", "unchanged"},
        {"(x*(y + 1))^2", "unchanged"},       // base is not a sum: left whole
        {"sin(x*(y + 1))", "unchanged"},      // arguments are not expanded
        {"(a + b + c + d + e)^3", "unchanged"},  // 125 terms
        {"(a + b)^6", "unchanged"},           // 64 for the power, then the products
        {"(a + b)^8", "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Store s;
        EXPECT_EQ(show(expand_bounded(s.atoms, s.parse(c.input))), c.want);
    }
}

TEST(ExpandBounded, ChargesPowersAndDistributions) {
    struct Case { const char* input; std::uint64_t charged; bool ok; };
    const Case cases[] = {
        {"(a + b)^2", 4 + 2 + 2 + 2, true},
        // 8 for the power, then 2 + 2*2 and 2 + 2*(2 + 2*2) for the two products.
        {"(a + b)^3", 8 + 6 + 14, true},
        {"(a + b)^4", 66, false},  // stops at the first charge past 64
        {"(a + b + c)^2", 9 + 3 + 3 * 3, true},
        {"(a + b + c + d + e)^3", 125, false},  // a failed charge is kept
        {"x*y", 0, true},
        {"x*(a + b + c)*(d + e)", 3 + 3 * 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Store s;
        std::uint64_t budget = 0;
        // Flat sums, so each distribution is charged once per written term.
        Atom input = zelk_atom::normalize::normalize(s.atoms, s.parse(c.input));
        auto r = expand_rec(s.atoms, input, budget);
        EXPECT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(budget, c.charged);
    }
}

TEST(ExpandBounded, AnExhaustedCounterFailsAtTheNextCharge) {
    Store s;
    std::uint64_t budget = 63;
    EXPECT_FALSE(expand_rec(s.atoms, s.parse("x*(y + 1)"), budget));
    EXPECT_EQ(budget, 65u);
    budget = 63;
    EXPECT_EQ(show(expand_rec(s.atoms, s.parse("x*sin(y)"), budget)), "x*(sin(y))");
}

TEST(ExpandBounded, AnEmptyProductOrSumStaysEmpty) {
    Store s;
    std::uint64_t budget = 0;
    Atom empty_mul = s.atoms.mul(std::span<const Atom>{});
    Atom empty_add = s.atoms.add(std::span<const Atom>{});
    EXPECT_TRUE(expand_rec(s.atoms, empty_mul, budget)->same(empty_mul));
    // A product with an empty sum distributes over no terms.
    EXPECT_TRUE(expand_rec(s.atoms, s.atoms.mul({s.atoms.var("x"), empty_add}), budget)->same(empty_add));
    EXPECT_EQ(budget, 0u);
}

TEST(ExpandUnbounded, ExpandsBeyondTheBudget) {
    Store s;
    Atom r = expand_unbounded(s.atoms, s.parse("(a + b)^8"));
    // 2^8 products of eight letters, in nested raw sums.
    std::string text = zelk_atom::to_string(r);
    EXPECT_EQ(std::count(text.begin(), text.end(), '+'), 255);
    EXPECT_EQ(zelk_atom::to_string(expand_unbounded(s.atoms, s.parse("(x + 1)^9"))), "(x + 1)^9");
}

TEST(ExpandBounded, LongRawChainsNeedNoDeepRecursion) {
    // Parsed chains nest to the left once per operand.
    const int n = 20000;
    std::string product, sum;
    for (int i = 0; i < n; ++i) {
        product += "x" + std::to_string(i) + "*";
        sum += "x" + std::to_string(i) + " + ";
    }
    Store s;
    auto p = expand_bounded(s.atoms, s.parse(product + "(y + 1)"));
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->is_add());
    EXPECT_EQ(p->children().size(), 2u);
    auto q = expand_bounded(s.atoms, s.parse(sum + "y*(z + 1)"));
    ASSERT_TRUE(q);
    EXPECT_EQ(zelk_atom::to_string(q->children()[1]), "(y*z) + (y*1)");
}

}  // namespace
