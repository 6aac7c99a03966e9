// The structural helpers shared by the integrators, and the tests on the
// unevaluated integral.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/integral/helpers.hpp"
#include "core/error.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_atom::to_string;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");
// These two bounds mark the ends of the 64-bit range in the rat_atom and lcm_i64 cases below.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(IntegralHelpers, LinearFormKeepsTheRawShapes) {
    zelk_test::Store s;
    const struct {
        const char* f;
        const char* a;  // "" for no linear form
        const char* c;
    } cases[] = {
        {"x", "1", "0"},
        {"3*x", "1*3", "0"},
        {"x*x", "1", "0"},
        {"2*x*y", "1*2*y", "0"},
        {"2*x + 5", "0 + 1*2", "0 + 5"},
        {"y + 1", "0", "0 + 1 + y"},
        {"sin(x) + x", "", ""},
        {"x^2", "", ""},
        {"sin(x)", "", ""},
        {"7", "", ""},
        {"y", "", ""},
        {"x*sin(x)", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        // The input is normalized, but the parts returned are raw trees. That is why "2*x + 5"
        // gives a as "0 + 1*2" and c as "0 + 5".
        auto lf = in::linear_form(s.atoms, s.norm(c.f), kX);
        // An empty expected coefficient marks inputs with no linear form: constants free of x,
        // powers of x, and sums or products holding a non-linear term.
        if (*c.a == '\0') {
            EXPECT_FALSE(lf);
            continue;
        }
        ASSERT_TRUE(lf);
        // Compared as printed raw parses of the expected shapes.
        EXPECT_EQ(to_string(lf->a), to_string(s.raw(c.a)));
        EXPECT_EQ(to_string(lf->c), to_string(s.raw(c.c)));
    }
    // An empty raw sum still has a linear form, with both parts the number 0.
    auto empty = in::linear_form(s.atoms, s.atoms.add(std::span<const Atom>{}), kX);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->a.is_num(0) && empty->c.is_num(0));
}

// A raw sum nested in a sum keeps its constant part (read as its terms).
TEST(IntegralHelpers, LinearFormOfANestedSumKeepsInnerConstants) {
    zelk_test::Store s;
    Atom x = s.atoms.var("x"), y = s.atoms.var("y");
    // The inner raw sum y + x is read term by term, so y joins the constant 2. Only the normal
    // form is checked because the shape of c is not fixed here.
    auto lf = in::linear_form(s.atoms, s.atoms.add({s.atoms.add({y, x}), s.atoms.num(2)}), kX);
    ASSERT_TRUE(lf);
    EXPECT_EQ(s.norm(lf->a), s.norm("1"));
    EXPECT_EQ(s.norm(lf->c), s.norm("y + 2"));
}

TEST(IntegralHelpers, ConstantTestAndSymbolSearchAgree) {
    zelk_test::Store s;
    const struct {
        const char* f;
        bool constant;
    } cases[] = {
        {"sin(y)", true}, {"x^0", false}, {"x(2)", true}, {"7", true}, {"y + exp(z*x)", false}, {"xx + y", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        Atom f = s.raw(c.f);  // raw: x^0 must keep its x
        // Each case checks that the two functions are exact opposites. "x(2)" is a call headed by
        // x and "xx" is another symbol, so neither contains the variable.
        EXPECT_EQ(in::is_constant(f, kX), c.constant);
        EXPECT_EQ(in::contains_symbol(f, kX), !c.constant);
    }
}

TEST(IntegralHelpers, NodeCountCountsATreeAndSaturates) {
    zelk_test::Store s;
    // Every node counts. "x + 1" is the sum and two leaves, 3 in all; "2*x*sin(x)" is the product,
    // 2, x, sin and its x, 5 in all.
    for (auto [f, n] : {std::pair{"x + 1", 3}, {"x^2", 3}, {"sin(x)", 2}, {"2*x*sin(x)", 5}}) {
        EXPECT_EQ(in::node_count(s.norm(f)), std::uint64_t(n)) << f;
    }
    // Shared subterms count per occurrence: 2^k leaves from k levels of a + a.
    Atom a = s.atoms.var("x");
    // Each level of a + a doubles the leaves. After 40 levels there are 2^40 leaves plus 2^40 - 1
    // sums, giving 2^41 - 1.
    for (int i = 0; i < 40; ++i) a = s.atoms.add({a, a});
    EXPECT_EQ(in::node_count(a), (std::uint64_t(1) << 41) - 1);
    // Thirty more levels would give 2^71 - 1, past 64 bits, so the count must stop at the maximum
    // instead of wrapping.
    for (int i = 0; i < 30; ++i) a = s.atoms.add({a, a});
    EXPECT_EQ(in::node_count(a), std::numeric_limits<std::uint64_t>::max());
}

TEST(IntegralHelpers, ReplaceSymbolRebuildsEveryOccurrence) {
    zelk_test::Store s;
    // Every occurrence of x as a variable is rebuilt, including the base and exponent of x^x. The
    // head of the call x(3) is a function name and stays.
    Atom r = in::replace_symbol(s.atoms, s.raw("sin(x) + x^x*y + x(3)"), kX, s.raw("t + 1"));
    EXPECT_EQ(to_string(r), to_string(s.raw("sin(t + 1) + (t + 1)^(t + 1)*y + x(3)")));
}

TEST(IntegralHelpers, RationalNumbersAsAtoms) {
    zelk_test::Store s;
    const struct {
        std::int64_t n, d;
        const char* value;
    } cases[] = {
        {0, 5, "0"},
        {4, 2, "2"},
        {-3, -6, "1/2"},
        {5, 1, "5"},
        {kMin, 1, "-9223372036854775808"},
        {kMin, 2, "-4611686018427387904"},
        {kMin, kMin, "1"},
        {kMin, kMax, "-9223372036854775808/9223372036854775807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        // Values are compared as normal forms here; the raw shape is pinned separately below.
        EXPECT_EQ(s.norm(in::rat_atom(s.atoms, c.n, c.d)), s.norm(c.value));
    }
    // The raw shape: the sign on the numerator, the denominator as a power.
    EXPECT_EQ(in::rat_atom(s.atoms, 6, -4),
              s.atoms.mul({s.atoms.num(-3), s.atoms.pow(s.atoms.num(2), s.atoms.num(-1))}));
    // Each pair must throw. 1/0 has no value. kMin/-1 is 2^63. 1/kMin and kMax/kMin reduce to a
    // denominator of 2^63 once the sign moves to the numerator.
    for (auto [n, d] : {std::pair{std::int64_t(1), std::int64_t(0)}, {kMin, -1}, {1, kMin}, {kMax, kMin}}) {
        try {
            in::rat_atom(s.atoms, n, d);
            // Reaching this line means no Panic was thrown.
            ADD_FAILURE() << n << "/" << d << " was built";
        } catch (const zelk_core::Panic& e) {
            EXPECT_STREQ(e.what(), "rat_atom: value out of range");
        }
    }
}

TEST(IntegralHelpers, ReciprocalsAndIntegerPowers) {
    zelk_test::Store s;
    EXPECT_TRUE(in::inv(s.atoms, s.atoms.num(1)).is_num(1));
    EXPECT_TRUE(in::inv(s.atoms, s.atoms.num(-1)).is_num(-1));
    // The reciprocal of 2 has the same raw shape as rat_atom's, 1*2^-1, while 1 and -1 stay plain
    // numbers.
    EXPECT_EQ(in::inv(s.atoms, s.atoms.num(2)), s.atoms.mul({s.atoms.num(1), s.atoms.pow(s.atoms.num(2), s.atoms.num(-1))}));
    Atom x = s.atoms.var("x");
    EXPECT_EQ(in::inv(s.atoms, x), s.atoms.pow(x, s.atoms.num(-1)));
    // -2^63 has no reduced reciprocal in range: a power, not a fatal error.
    Atom m = s.atoms.num(kMin);
    // -1/2^63 would need a denominator out of range, so a raw power is built instead.
    EXPECT_EQ(in::inv(s.atoms, m), s.atoms.pow(m, s.atoms.num(-1)));
    EXPECT_TRUE(in::int_pow(s.atoms, x, 0).is_num(1));
    EXPECT_TRUE(in::int_pow(s.atoms, x, 1).same(x));
    // Exponent 0 gives the number 1 and exponent 1 the base atom itself; other exponents build a
    // raw power.
    EXPECT_EQ(in::int_pow(s.atoms, x, -3), s.atoms.pow(x, s.atoms.num(-3)));
}

TEST(IntegralHelpers, SubstitutionSymbolAvoidsTheVariableAndTheIntegrand) {
    zelk_test::Store s;
    auto pick = [&](const char* f, const char* x) {
        // The cases show t tried first, then u. There is no result when both are taken, whether by
        // the variable or by a name in the integrand.
        auto r = in::pick_subst_symbol(s.norm(f), Symbol::intern(x));
        return r ? std::string(r->name()) : std::string("none");
    };
    EXPECT_EQ(pick("x + 1", "x"), "t");
    EXPECT_EQ(pick("t + 1", "t"), "u");
    EXPECT_EQ(pick("x*t", "x"), "u");
    EXPECT_EQ(pick("t*u + x", "x"), "none");
    EXPECT_EQ(pick("u", "t"), "none");
    EXPECT_EQ(pick("t(x)", "x"), "t");  // function heads are not names
}

TEST(IntegralHelpers, LcmDetectsOverflowAndZero) {
    const struct {
        std::int64_t a, b;
        std::optional<std::int64_t> lcm;
    } cases[] = {
        {4, 6, 12},      {4, -6, -12},  {0, 5, 0},   {5, 0, 0},     {0, 0, 0}, {1, kMin, kMin},
        {7, kMax, kMax}, {3, kMax, {}}, {2, kMax, {}}, {kMin, 1, {}}, {kMin, -1, kMin}, {6, 6, 6},
        {std::int64_t(1) << 32, (std::int64_t(1) << 31) * 3, std::int64_t(3) << 32},
    };
    // The sign follows the product (4 and -6 give -12), and a zero argument gives 0. A result past
    // 64 bits is empty: 3 and kMax would need 3*kMax. 2^32 and 3*2^31 share 2^31, giving 3*2^32.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        EXPECT_EQ(in::lcm_i64(c.a, c.b), c.lcm);
    }
}

TEST(IntegralHelpers, StructuralSquareRoots) {
    zelk_test::Store s;
    const struct {
        const char* f;
        const char* root;  // "" for none
    } cases[] = {
        {"4*x^2", "2*x"}, {"9", "3"}, {"x^2*y", ""}, {"2", ""}, {"x^2*4", "x*2"},
        {"(x + 1)^2", "x + 1"}, {"x^4", ""}, {"-4", ""}, {"0", "0"}, {"x", ""}, {"sin(x)^2*16", "sin(x)*4"},
        {"9223372030926249001", "3037000499"},  // the largest square below 2^63
        {"9223372036854775807", ""}, {"9223372030926249000", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        // Roots are taken from raw structure only: a numeric perfect square, a power with exponent
        // 2, or products of these, keeping factor order (x^2*4 gives x*2). x^4 and negative
        // numbers are declined.
        auto r = in::structural_sqrt(s.atoms, s.raw(c.f));
        if (*c.root == '\0') {
            EXPECT_FALSE(r);
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(to_string(*r), to_string(s.raw(c.root)));
        }
    }
    // A raw product of products is taken apart factor by factor.
    Atom x2 = s.raw("x^2");
    // A nested raw product yields a root product nested the same way.
    auto r = in::structural_sqrt(s.atoms, s.atoms.mul({s.atoms.mul({x2, s.atoms.num(4)}), x2}));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, s.atoms.mul({s.atoms.mul({s.atoms.var("x"), s.atoms.num(2)}), s.atoms.var("x")}));
}

TEST(IntegralHelpers, UnevaluatedIntegralTests) {
    zelk_test::Store s;
    Atom f = s.norm("x*exp(x)");
    Atom i = in::fallback(s.atoms, f, kX);
    // The unevaluated integral is a call named Integral on the integrand and the variable atom.
    EXPECT_EQ(i, s.atoms.fun("Integral", {f, s.atoms.var("x")}));
    EXPECT_TRUE(in::is_fallback(i));
    // Only the top node is tested: any call with exactly the head Integral counts, whatever its
    // arguments, but a multiple of one does not.
    EXPECT_TRUE(in::is_fallback(s.raw("Integral(1)")));
    EXPECT_FALSE(in::is_fallback(s.raw("Integrals(x, x)")));
    EXPECT_FALSE(in::is_fallback(s.raw("2*Integral(x, x)")));
    const struct {
        const char* f;
        bool integral, function, three;
    } cases[] = {
        {"x + 2*Integral(x, x)^2", true, true, false},
        {"sin(x + y + z)", false, true, true},
        {"x^(a + b + c)", false, false, true},
        {"x + y", false, false, false},
        {"Integrals(x)", false, true, false},
        {"f(Integral(x, x))", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        Atom a = s.norm(c.f);
        // contains_integral finds Integral at any depth, and has_function_head counts any call,
        // including Integral. contains_three_term_sum looks anywhere, including inside arguments
        // and exponents.
        EXPECT_EQ(in::contains_integral(a), c.integral);
        EXPECT_EQ(in::has_function_head(a), c.function);
        EXPECT_EQ(in::contains_three_term_sum(a), c.three);
    }
}

}  // namespace
