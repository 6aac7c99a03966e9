#include "atom/normalize.hpp"

#include <gtest/gtest.h>

#include "atom/print.hpp"

using namespace zelk_atom;

namespace {

// A store shares equal subtrees, so a tree of 2^200 paths can be a few hundred
// nodes; normalising visits each distinct node once.
TEST(Normalize, SharedSubtreesAreNormalisedOnce) {
    zelk_core::arena::Arena arena(65536);
    AtomArena A(arena);
    Atom x = A.var("x");
    Atom t = x;
    for (int i = 0; i < 200; ++i) t = A.add({A.fun("f", {t, A.mul({t, A.num(1)})}), A.num(0)});
    Atom n = normalize::normalize(A, t);
    Atom expected = x;
    for (int i = 0; i < 200; ++i) expected = A.fun("f", {expected, expected});
    EXPECT_TRUE(n.same(expected));
    EXPECT_TRUE(normalize::normalize(A, n).same(n));
}

// A combined power is one step short of a normal form; the memo must not
// pretend otherwise.
TEST(Normalize, CombinedPowersStillTakeTheirSecondStep) {
    zelk_core::arena::Arena arena(65536);
    AtomArena A(arena);
    Atom x = A.var("x");
    Atom once = normalize::normalize(A, A.pow(A.pow(x, A.num(-1)), A.num(-1)));
    EXPECT_EQ(to_string(once), "x^1");
    EXPECT_TRUE(normalize::normalize(A, once).same(x));
    Atom f = normalize::normalize(A, A.fun("g", {A.pow(A.pow(A.num(2), A.num(-1)), A.num(-2)), x}));
    EXPECT_EQ(to_string(f), "g(x, 2^2)");
    EXPECT_EQ(to_string(normalize::normalize(A, f)), "g(4, x)");
}

// A fraction exponent times an integer that is an integer folds at once:
// no later step would turn 2^(2*(2^-1)) into 2. Other multiples stay combined.
TEST(Normalize, FractionPowersWithIntegerMultiplesFold) {
    zelk_core::arena::Arena arena(65536);
    AtomArena A(arena);
    Atom x = A.var("x");
    Atom half = A.pow(A.num(2), A.num(-1));
    Atom three_halves = A.mul({A.num(3), half});
    struct Case {
        Atom in;
        const char* out;
    } cases[] = {
        {A.pow(A.pow(A.num(2), half), A.num(2)), "2"},
        {A.pow(A.pow(x, half), A.num(2)), "x"},
        {A.pow(A.pow(A.num(2), A.pow(A.num(3), A.num(-1))), A.num(3)), "2"},
        {A.pow(A.pow(A.num(2), three_halves), A.num(2)), "8"},
        {A.pow(A.pow(A.num(2), half), A.num(-2)), "2^-1"},
        {A.pow(A.pow(A.num(2), half), A.num(3)), "2^(3*(2^-1))"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_string(normalize::normalize(A, c.in)), c.out);
}

}  // namespace
