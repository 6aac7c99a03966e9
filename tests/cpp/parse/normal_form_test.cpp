// Normal form and printed form, driven through the text syntax.
#include <gtest/gtest.h>

#include <string>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "parse/parser.hpp"

using namespace zelk_atom;
using zelk_parse::parser::parse;

namespace {

// Each test case builds its own arena-backed store, so no interned atoms or memo entries carry
// over between cases.
struct Store {
    zelk_core::arena::Arena arena{65536};
    AtomArena atoms{arena};
    Atom read(std::string_view text) {
        auto r = parse(atoms, text);
        // An unparsable table entry throws, so a typo in the test fails loudly instead of
        // comparing error text.
        if (!r) throw std::runtime_error("unparsable test input: " + std::string(text));
        return *r;
    }
    Atom normal(std::string_view text) { return normalize::normalize(atoms, read(text)); }
    std::string printed(std::string_view text) { return to_string(normal(text)); }
};

// An input text paired with the exact printed text expected from its normal form.
struct Case {
    const char* text;
    const char* printed;
};

// Like terms are not collected (x + x stays), and no division happens (2*(1/2) keeps 2^-1). -2^2
// reads as (-2)^2, which gives 4, and 2^3^2 groups to the right, giving 2^9 = 512.
TEST(NormalForm, Table) {
    const Case cases[] = {
        {"x + 0", "x"},
        {"0 + 0", "0"},
        {"x*1", "x"},
        {"0*x*y", "0"},
        {"x*y*0", "0"},
        {"2 + x + 3", "5 + x"},
        {"2*x*3", "6*x"},
        {"2 + (-2) + x", "x"},
        {"(a + b) + (c + d)", "a + b + c + d"},
        {"d + (c + (b + a))", "a + b + c + d"},
        {"x + x", "x + x"},
        {"x*x", "x*x"},
        {"2*(1/2)", "2*(2^-1)"},
        {"x^0", "1"},
        {"0^0", "1"},
        {"2^10", "1024"},
        {"2^63", "2^63"},
        {"(-2)^63", "-9223372036854775808"},
        {"(-2)^64", "-2^64"},
        {"3^4294967296", "3^4294967296"},
        {"(-1)^4294967295", "-1"},
        {"(-1)^4294967296", "-1^4294967296"},
        {"0^5", "0"},
        {"0^(-1)", "0^-1"},
        {"1^(-5)", "1"},
        {"1^y", "1^y"},
        {"(-1)^(-1)", "-1"},
        {"(-1)^(-2)", "-1^-2"},
        {"(x^2)^3", "x^6"},
        {"(x^a)^2", "x^(2*a)"},
        {"(x^2)^a", "(x^2)^a"},
        {"(x^(-1))^(-1)", "x^1"},
        {"(2^-1)^-2", "2^2"},
        {"f(b, a)", "f(a, b)"},
        {"Integral(x, a)", "Integral(x, a)"},
        {"Derivative(y, x)", "Derivative(y, x)"},
        {"EllipticPi(z, b, a)", "EllipticPi(z, b, a)"},
        {"integral(x, a)", "integral(a, x)"},
        {"f(y, x, 1)", "f(1, x, y)"},
        {"f(x + 0)", "f(x)"},
        {"-2^2", "4"},
        {"-x^2", "-1*(x^2)"},
        {"2^3^2", "512"},
        {"a - 2^2", "-4 + a"},
        {"a + -2^2", "4 + a"},
        {"x*(y*z)*w", "w*x*y*z"},
        {"x - x", "x + (-1*x)"},
        {"sin(x)*2*x^2*(y + 1)", "2*(sin(x))*(1 + y)*(x^2)"},
    };
    for (const Case& c : cases) {
        Store s;
        EXPECT_EQ(s.printed(c.text), c.printed) << c.text;
    }
}

TEST(NormalForm, FoldsNumbersOnlyWithinSixtyFourBits) {
    // A run of numbers folds only if its result fits in 64 bits. Because a parsed chain is
    // left-nested, the inner levels fold first, so 1 + 2 + 9223372036854775807 gives 3 +
    // 9223372036854775807.
    const Case cases[] = {
        {"9223372036854775807 + 1", "1 + 9223372036854775807"},
        {"4294967296*4294967296", "4294967296*4294967296"},
        {"9223372036854775807 + 1 + -1", "9223372036854775807"},           // back in range a level up
        {"-9223372036854775807 + -1", "-9223372036854775808"},
        {"(1 + 2) + 9223372036854775807", "3 + 9223372036854775807"},     // inner level folded first
        {"1 + 2 + 9223372036854775807", "3 + 9223372036854775807"},       // a raw chain is nested the same way
        {"1 + (2 + 9223372036854775807)", "1 + 2 + 9223372036854775807"},
        {"x + 9223372036854775807 + 1 + 1 + -3", "9223372036854775806 + x"},
        {"2*3*4611686018427387904", "6*4611686018427387904"},              // 2*3 folds a level below
        {"2*(3*4611686018427387904)", "2*3*4611686018427387904"},
        {"(2*3)*4611686018427387904*x", "6*4611686018427387904*x"},
        {"-1*9223372036854775807*-1*x", "9223372036854775807*x"},
        {"-1*-1*x", "x"},                                                   // folds to 1, which is dropped
        {"(-2)^63*-1*-1", "-9223372036854775808"},
        {"(-2)^63*-1*2", "-9223372036854775808*-1*2"},                      // 2^64 never returns into range
        {"(-2)^63*-1*-1*x", "-9223372036854775808*x"},
        {"2 + -2 + 9223372036854775807 + 1", "1 + 9223372036854775807"},
    };
    for (const Case& c : cases) {
        Store s;
        EXPECT_EQ(s.printed(c.text), c.printed) << c.text;
    }
}

// The iterative chain folding must agree with normalising each level on its
// own: normalising the printed result of a prefix and appending one term.
TEST(NormalForm, ChainsAgreeWithLevelByLevelNormalisation) {
    // The terms push partial sums and products across both ends of the 64-bit range, then back
    // inside it.
    const char* terms[] = {"9223372036854775807", "1", "x", "-5", "f(y)", "-9223372036854775807",
                           "0", "3", "x", "-9223372036854775807", "-9223372036854775807", "2"};
    for (const char* op : {" + ", "*"}) {
        Store s;
        std::string chain = terms[0];
        Atom step = s.normal(chain);
        for (std::size_t i = 1; i < std::size(terms); ++i) {
            // A zero factor would make every later prefix 0, leaving nothing to compare, so it is
            // left out of the product chain.
            if (*op == '*' && std::string(terms[i]) == "0") continue;
            chain += op;
            chain += terms[i];
            // One level is built directly: the already normalised prefix plus one raw term,
            // interned without going through the parser.
            Atom level = s.atoms.intern(*op == '*' ? AtomNode::mul(std::vector<Atom>{step, s.read(terms[i])})
                                                    : AtomNode::add(std::vector<Atom>{step, s.read(terms[i])}));
            step = normalize::normalize(s.atoms, level);
            EXPECT_TRUE(s.normal(chain).same(step)) << chain << " => " << to_string(s.normal(chain)) << " vs " << to_string(step);
        }
    }
}

// An empty sum gives 0 and an empty product gives 1. Sums and products of a single element unwrap,
// even when nested or holding a unit factor.
TEST(NormalForm, EmptyAndSingletonSumsAndProducts) {
    Store s;
    auto& A = s.atoms;
    Atom x = A.var("x");
    EXPECT_TRUE(normalize::normalize(A, A.add(std::span<const Atom>())).same(A.num(0)));
    EXPECT_TRUE(normalize::normalize(A, A.mul(std::span<const Atom>())).same(A.num(1)));
    EXPECT_TRUE(normalize::normalize(A, A.add({A.mul({x, A.num(1)})})).same(x));
    EXPECT_TRUE(normalize::normalize(A, A.mul({A.add({A.add({x})})})).same(x));
}

// A normal form normalised again must come back as the very same atom; a bare variable is checked
// too.
TEST(NormalForm, IsIdempotentAndKeepsNumbersAndNames) {
    const char* inputs[] = {"x^2 + 2*x + 1", "f(x + 1, y)*sin(x)^-1", "9223372036854775807 + 1 + x*x",
                            "(a + b)*(c + d)^2", "Integral(b + a, a)", "-2^-1*x^(y + 1)"};
    for (const char* text : inputs) {
        Store s;
        Atom n = s.normal(text);
        EXPECT_TRUE(normalize::normalize(s.atoms, n).same(n)) << text;
    }
    Store s;
    Atom x = s.atoms.var("x");
    EXPECT_TRUE(normalize::normalize(s.atoms, x).same(x));
}

// collect_add flattens a + (b + c) into a, b, c but keeps d*e whole, so the list has five entries
// with d*e fourth. merge_numbers with false multiplies: [2, 3, x] becomes [6, x], and a zero among
// the numbers leaves just [0]. With true, a single number has nothing to merge with.
TEST(NormalForm, HelpersFlattenAndMerge) {
    Store s;
    auto& A = s.atoms;
    std::vector<Atom> out;
    normalize::collect_add(std::vector<Atom>{s.read("a + (b + c)"), s.read("d*e"), s.read("f")}, out);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(to_string(out[3]), "d*e");
    std::vector<Atom> list = {A.num(2), A.num(3), A.var("x")};
    normalize::merge_numbers(A, list, false);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].same(A.num(6)));
    std::vector<Atom> big = {A.num(INT64_MAX), A.num(INT64_MAX), A.num(0)};
    normalize::merge_numbers(A, big, false);
    EXPECT_TRUE(big.size() == 1 && big[0].same(A.num(0)));
    std::vector<Atom> one = {A.num(5), A.var("x")};
    normalize::merge_numbers(A, one, true);
    EXPECT_EQ(one.size(), 2u);
}

// In the printed form, compound factors and terms are parenthesised. Sums, products and the
// arguments of unlisted functions appear in sorted order, so f(x + 1, y) prints its arguments as y
// then 1 + x.
TEST(PrintedForm, Table) {
    const Case cases[] = {
        {"x^2 + 2*x + 1", "1 + (2*x) + (x^2)"},
        {"2*sin(x)", "2*(sin(x))"},
        {"f(x + 1, y)", "f(y, 1 + x)"},
        {"x - y", "x + (-1*y)"},
        {"x/y", "x*(y^-1)"},
        {"1/2", "2^-1"},
        {"3/4", "3*(4^-1)"},
        {"(x^y)^z", "(x^y)^z"},
        {"-x", "-1*x"},
        {"x - 1", "-1 + x"},
        {"f()", "f()"},
        {"x^-2^-1", "x^(-2^-1)"},
        {"(a + b)^(c*d)", "(a + b)^(c*d)"},
    };
    for (const Case& c : cases) {
        Store s;
        EXPECT_EQ(s.printed(c.text), c.printed) << c.text;
    }
}

// Normal forms print to texts that read back to the same normal form.
TEST(PrintedForm, RoundTripsThroughTheParser) {
    const char* inputs[] = {"-x", "1/x", "-1/2", "x^-1", "-2^-1", "(x - y)^-3 + f(-x, x^2, -1)",
                            "Derivative(f(x), x)*-7", "a*b^c^d - (e/f)/g", "9223372036854775807 + 5",
                            "x^(2^-1)*y^(-1*z)", "f()"};
    // The normal form is compared across two separate stores by equality, and its printed text
    // must come out unchanged after the round trip.
    for (const char* text : inputs) {
        Store s, t;
        Atom n = s.normal(text);
        std::string printed = to_string(n);
        Atom back = t.normal(printed);
        EXPECT_EQ(back, n) << text << " printed " << printed;
        EXPECT_EQ(to_string(back), printed);
    }
}

TEST(NormalForm, LongSumsAndProductsNormaliseFlat) {
    std::string sum, product;
    // The sum has 100000 terms whose coefficients cycle 0, 1, 2; the product has 100000 factors
    // over 50 names.
    for (int i = 0; i < 100000; ++i) {
        sum += (i ? " + " : "") + std::to_string(i % 3) + "*x" + std::to_string(i % 100);
        product += (i ? "*" : "") + std::string("y") + std::to_string(i % 50);
    }
    Store s;
    Atom n = s.normal(sum);
    ASSERT_TRUE(n.is_add());
    // The 33334 terms with coefficient 0 vanish, which leaves 66666.
    EXPECT_EQ(n.args().size(), 66666u);  // the terms with coefficient 0 vanish
    // The sum holds bare variables and number-times-variable products, so the tree is only three
    // levels deep.
    EXPECT_EQ(n.depth(), 3u);
    Atom p = s.normal(product);
    ASSERT_TRUE(p.is_mul());
    // No factors are combined: x*x stays as two factors, so all 100000 remain.
    EXPECT_EQ(p.args().size(), 100000u);
    EXPECT_TRUE(normalize::normalize(s.atoms, n).same(n));
}

}  // namespace
