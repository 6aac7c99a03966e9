// Admissibility of substituted integrands, the split of factors free of t and
// the merging of powers of equal bases.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/integral/kernel_admissible.hpp"

namespace {

namespace ks = zelk_calc::integral::kernel_subst;
using zelk_atom::Atom;
using zelk_atom::to_string;

TEST(KernelAdmissible, RationalExponentInLowestTerms) {
    zelk_test::Store s;
    // Each row pairs an expression with its expected exponent in lowest terms: "4*6^-1" reduces to
    // 2/3, "-2*4^-1" to -1/2, and "0*5^-1" to 0/1. The table expects no result for "x", "2*x^-1"
    // and "2^-2".
    const struct {
        const char* e;
        std::int64_t n, d;  // d = 0: not a rational exponent
    } cases[] = {
        {"3", 3, 1},      {"4*6^-1", 2, 3}, {"-2*4^-1", -1, 2}, {"0*5^-1", 0, 1},
        {"7^-1", 1, 7},   {"x", 0, 0},      {"2*x^-1", 0, 0},   {"2^-2", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        auto r = ks::rational_exponent(s.raw(c.e));
        // ASSERT ends the whole test on a mismatch, so the fields below are read only when a
        // result is both present and expected.
        ASSERT_EQ(r.has_value(), c.d != 0);
        if (!r) continue;
        EXPECT_EQ(r->first, c.n);
        EXPECT_EQ(r->second, c.d);
    }
}

// Exponents are judged after reduction. 2/14 becomes 1/7 and is rejected like t^(1/7), while 7/14
// becomes 1/2 and passes.
TEST(KernelAdmissible, IsAdmissible) {
    zelk_test::Store s;
    const struct {
        const char* e;
        bool ok;
    } cases[] = {
        {"t*(1 + t^2)^-1", true},
        {"t^(5/6)", true},
        {"t^(1/7)", false},
        {"(1 + t)^(2/14)", false},  // 1/7 in lowest terms
        {"(1 + t)^(7/14)", true},
        {"t^(1/2)*(1 + t^(1/3))^(3/2)", true},
        {"x*t", false},
        {"log(t)", false},
        {"sin(y) + t", true},
        {"t^a", false},
        {"2^t", true},  // the base holds no t
        {"2^(t^(1/9))", false},
        {"((1 + t^(1/7))^2)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e);
        // "x" is the original variable and "t" the substituted one, so any leftover x, as in
        // "x*t", makes the integrand inadmissible.
        EXPECT_EQ(ks::is_admissible_t(s.raw(c.e), "x", "t"), c.ok);
    }
}

// The first member collects the factors free of t in the normal form's order, and the second is
// the rest, or the number 1 when nothing depends on t. A call on t such as sin(t) stays in the
// rest.
TEST(KernelAdmissible, SplitConstants) {
    zelk_test::Store s;
    auto [c1, r1] = ks::split_constants(s.atoms, s.norm("3*t^2*a"), "t");
    EXPECT_EQ(c1, (std::vector<Atom>{s.norm("3"), s.norm("a")}));
    EXPECT_EQ(to_string(r1), "t^2");
    auto [c2, r2] = ks::split_constants(s.atoms, s.norm("c"), "t");
    EXPECT_EQ(c2, std::vector<Atom>{s.raw("c")});
    EXPECT_TRUE(r2.is_num(1));
    auto [c3, r3] = ks::split_constants(s.atoms, s.norm("t"), "t");
    EXPECT_TRUE(c3.empty());
    EXPECT_EQ(to_string(r3), "t");
    auto [c4, r4] = ks::split_constants(s.atoms, s.norm("2*b"), "t");
    EXPECT_EQ(c4.size(), 2u);
    EXPECT_TRUE(r4.is_num(1));
    auto [c5, r5] = ks::split_constants(s.atoms, s.norm("t*2*sin(t)"), "t");
    EXPECT_EQ(c5, std::vector<Atom>{s.raw("2")});
    EXPECT_EQ(r5, s.norm("t*sin(t)"));
}

// Each row compares the renormalised result with the canonical text of the expected form, so
// factor order does not matter. Rows whose merge would fail the function's limits come back as
// they went in.
TEST(KernelAdmissible, CombineLikePowers) {
    zelk_test::Store s;
    const struct {
        const char* in;
        const char* want;  // compared as normal forms
    } cases[] = {
        {"t*(1 + t^2)^-1*(1 + t^2)", "t"},
        {"t^(1/2)*t^(1/3)", "t^(5/6)"},
        {"t*t*t^-2", "1"},
        {"t*t", "t^2"},
        {"(t^4)^(1/2)", "t^2"},
        {"(t^6)^(1/3)", "t^2"},
        {"(t^2)^(1/2)", "(t^2)^(1/2)"},  // exponent 1 is odd
        {"(t^2)^(1/3)", "(t^2)^(1/3)"},  // 3 does not divide 2
        {"(4*t)^(1/2)", "4^(1/2)*t^(1/2)"},
        {"2*t*a*t", "2*a*t^2"},
        {"t^a*t", "t*t^a"},  // non-rational exponent is set aside
        {"sin(t*t) + t*t", "sin(t*t) + t^2"},
        {"(t*t)^3", "(t^2)^3"},
        {"t^60*t^10", "t^60*t^10"},  // 70 > 64: left unmerged
        {"t^40*t^-10", "t^30"},
        {"t^(1/40)*t^(1/48)", "t^(1/40)*t^(1/48)"},  // 11/240
        {"t^4611686018427387904*t^4611686018427387904", "t^4611686018427387904*t^4611686018427387904"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_string(s.norm(ks::combine_like_powers(s.atoms, s.norm(c.in), "t"))), s.canon(c.want));
    }
}

TEST(KernelAdmissible, CombineMergesOnlyThirtyTwoBases) {
    zelk_test::Store s;
    std::string text;
    // The text builds (t + 1)*(t + 1)*...*(t + 33)*(t + 33)*1. The trailing 1 closes the last "*".
    for (int k = 1; k <= 33; ++k) text += "(t + " + std::to_string(k) + ")*(t + " + std::to_string(k) + ")*";
    text += "1";
    Atom got = ks::combine_like_powers(s.atoms, s.norm(text), "t");
    ASSERT_TRUE(got.is_mul());
    int squares = 0;
    std::vector<Atom> unmerged;
    for (Atom f : got.args()) {
        if (f.is_pow() && f.exp().is_num(2)) ++squares;
        if (f.is_add()) unmerged.push_back(f);
    }
    // Only 32 of the 33 doubled bases become squares.
    EXPECT_EQ(squares, 32);
    // The remaining base is left as two equal sum factors, which proves it was skipped rather than
    // dropped.
    ASSERT_EQ(unmerged.size(), 2u);
    EXPECT_EQ(unmerged[0], unmerged[1]);
}

// Factors free of t are pulled out of a product only under a non-integer rational exponent. Sums
// are entered term by term, but call arguments are not.
TEST(KernelAdmissible, SplitConstantPowers) {
    zelk_test::Store s;
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"(4*t)^(1/2)", "4^(1/2)*t^(1/2)"},
        {"(a*b*t*(1 + t))^(2/3)", "(a*b)^(2/3)*(t*(1 + t))^(2/3)"},
        {"(a*t)^2", "(a*t)^2"},            // integer exponent: not split
        {"sin((a*t)^(1/2))", "sin((a*t)^(1/2))"},  // calls are left alone
        {"1 + (a*t)^(1/2)", "1 + a^(1/2)*t^(1/2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_string(s.norm(ks::split_constant_powers(s.atoms, s.norm(c.in), "t"))), s.canon(c.want));
    }
}

}  // namespace
