/*
 * Checks the parser on its own: the raw atom shapes it builds, its exact error messages, reading
 * the smallest 64-bit number, the nesting limit, and that printed forms read back. Store parses
 * into a fresh arena and renders either the raw structure via shape, the printed normal form, or
 * the error message prefixed with "error: ". The nesting tests run on a small stack through
 * on_stack, so the depth limit, not the thread's stack, must stop deep inputs.
 */
#include "parse/parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "../atom/small_stack.hpp"

using namespace zelk_atom;
using zelk_parse::parser::parse;
using zelk_parse::parser::ParseError;
using Kind_ = ParseError::Kind;

namespace {

// Raw structure, spelled out: Add[Add[Pow[x, 2], Mul[2, x]], 1].
std::string shape(Atom a) {
    // Numbers and variables print as themselves. Everything else prints its head followed by its
    // arguments, in order and unsorted.
    switch (a.kind()) {
        case Kind::Num: return std::to_string(a.num());
        case Kind::Var: return std::string(a.name().name());
        default: break;
    }
    // Functions use their own name with parentheses; sums, products and powers use bracketed Add,
    // Mul and Pow.
    std::string out = a.is_fun() ? std::string(a.name().name()) + "(" :
                      a.is_add() ? "Add[" : a.is_mul() ? "Mul[" : "Pow[";
    auto args = a.args();
    for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + shape(args[i]);
    return out + (a.is_fun() ? ")" : "]");
}

struct Store {
    zelk_core::arena::Arena arena{65536};
    AtomArena atoms{arena};
    std::string raw(std::string_view text) {
        auto r = parse(atoms, text);
        return r ? shape(*r) : "error: " + std::string(r.error().message());
    }
    std::string normal(std::string_view text) {
        auto r = parse(atoms, text);
        return r ? to_string(normalize::normalize(atoms, *r)) : "error: " + std::string(r.error().message());
    }
};

using zelk_test::on_stack;

struct Case {
    const char* text;
    const char* expected;
};

// Binary chains nest to the left, while powers nest to the right. A minus directly before a
// literal becomes part of the number, so -2^2 is Pow[-2, 2], whereas -x^2 and -(2)^2 negate the
// whole power.
TEST(Parser, BuildsRawShapes) {
    const Case cases[] = {
        {"x^2 + 2*x + 1", "Add[Add[Pow[x, 2], Mul[2, x]], 1]"},
        {"a - b", "Add[a, Mul[-1, b]]"},
        {"a/b/c", "Mul[Mul[a, Pow[b, -1]], Pow[c, -1]]"},
        {"--x", "Mul[-1, Mul[-1, x]]"},
        {"2 - -3", "Add[2, Mul[-1, -3]]"},
        {"2*-3", "Mul[2, -3]"},
        {"-2^2", "Pow[-2, 2]"},
        {"-x^2", "Mul[-1, Pow[x, 2]]"},
        {"-(2)^2", "Mul[-1, Pow[2, 2]]"},
        {"2^3^2", "Pow[2, Pow[3, 2]]"},
        {"x^-1", "Pow[x, -1]"},
        {"x^-y", "Pow[x, Mul[-1, y]]"},
        {"x^-2^3", "Pow[x, Pow[-2, 3]]"},
        {"a + -2^2", "Add[a, Pow[-2, 2]]"},
        {"a - 2^2", "Add[a, Mul[-1, Pow[2, 2]]]"},
        {"f()", "f()"},
        {"f(x, g(y, z), 1)", "f(x, g(y, z), 1)"},
        {"((x))", "x"},
        {"_ + __x + x_1", "Add[Add[_, __x], x_1]"},
        {"x + 0", "Add[x, 0]"},
        {"1*x", "Mul[1, x]"},
        {" \t\r\nx\n", "x"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775807", "-9223372036854775807"},
        {"007", "7"},
        {"x2", "x2"},
    };
    for (const Case& c : cases) {
        Store s;
        EXPECT_EQ(s.raw(c.text), c.expected) << c.text;
    }
}

// Empty or blank input reports an unexpected token, not end of input. A lex error anywhere in the
// text wins over any syntax error.
TEST(Parser, ReportsTheExactErrors) {
    const Case cases[] = {
        {"", "unexpected token"},
        {"   ", "unexpected token"},
        {"(x", "unexpected token"},
        {"x +", "unexpected token"},
        {"f(x,)", "unexpected token"},
        {"f(x", "unexpected token"},
        {"2x", "unexpected token"},
        {"x y", "unexpected token"},
        {"1 2", "unexpected token"},
        {"x)", "unexpected token"},
        {"*x", "unexpected token"},
        {"-", "unexpected token"},
        {"x # y", "lex error"},
        {"1.5", "lex error"},
        {"x\v", "lex error"},     // vertical tab is not whitespace
        {"x\f", "lex error"},
        {"\xc3\xa9", "lex error"},
        {") #", "lex error"},     // a lexing error wins over an earlier syntax error
        {"9223372036854775808", "lex error"},
        {"99999999999999999999", "lex error"},
        {"-99999999999999999999", "lex error"},
        {"x - 9223372036854775808", "lex error"},  // binary minus: no literal -2^63
        {"2 -9223372036854775808", "lex error"},
        {"(9223372036854775808)", "lex error"},
        {") 9223372036854775808", "lex error"},
    };
    for (const Case& c : cases) {
        Store s;
        EXPECT_EQ(s.raw(c.text), std::string("error: ") + c.expected) << c.text;
    }
}

// The printer writes -2^63 bare; a 2^63 literal right after a prefix minus reads back as it.
TEST(Parser, ReadsTheSmallestNumberBack) {
    const Case cases[] = {
        {"-9223372036854775808", "-9223372036854775808"},
        {"x + -9223372036854775808", "Add[x, -9223372036854775808]"},
        {"x^-9223372036854775808", "Pow[x, -9223372036854775808]"},
        {"- -9223372036854775808", "Mul[-1, -9223372036854775808]"},
        {"(-9223372036854775808)*-9223372036854775808", "Mul[-9223372036854775808, -9223372036854775808]"},
        {"f(-9223372036854775808)", "f(-9223372036854775808)"},
    };
    for (const Case& c : cases) {
        Store s;
        EXPECT_EQ(s.raw(c.text), c.expected) << c.text;
    }
    // A product starting with INT64_MIN prints the number bare, and that text must parse back to
    // the same atom.
    Store s;
    Atom m = s.atoms.mul({s.atoms.num(INT64_MIN), s.atoms.var("x")});
    EXPECT_EQ(to_string(m), "-9223372036854775808*x");
    EXPECT_TRUE(parse(s.atoms, to_string(m)).value().same(m));
}

// debug() names the error kind, while message() gives the user text. parse_or_throw wraps the
// message in a UserError with a "parse error: " prefix; FAIL is reached only if nothing is thrown.
TEST(Parser, ErrorFormsAndThrowingHelper) {
    EXPECT_EQ(ParseError(Kind_::Lex).debug(), "Lex(LexError)");
    EXPECT_EQ(ParseError(Kind_::UnexpectedEof).message(), "unexpected end of input");
    EXPECT_EQ(ParseError(Kind_::UnexpectedToken).debug(), "UnexpectedToken");
    Store s;
    try {
        zelk_parse::parser::parse_or_throw(s.atoms, "x +");
        FAIL();
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "parse error: unexpected token");
    }
}

TEST(Parser, PathologicalNestingFailsCleanly) {
    // A million levels in each of five forms, including an unclosed one; every form must be
    // refused with the depth message.
    const std::size_t n = 1000000;
    struct Deep {
        const char* name;
        std::string text;
    };
    const Deep cases[] = {
        {"parentheses", std::string(n, '(') + "x" + std::string(n, ')')},
        {"chained powers", [&] { std::string t; for (std::size_t i = 0; i < n; ++i) t += "x^"; return t + "x"; }()},
        {"prefix minus", std::string(n, '-') + "x"},
        {"calls", [&] { std::string t; for (std::size_t i = 0; i < n; ++i) t += "f("; return t + std::string(n, ')'); }()},
        {"unclosed", std::string(n, '(')},
    };
    // The parse runs on a small stack, so the depth limit must trigger before the recursion uses
    // up the stack.
    on_stack(zelk_test::kSmallStack, [&] {
        for (const Deep& c : cases) {
            Store s;
            auto r = parse(s.atoms, c.text);
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().message(), "expression nested too deeply") << c.name;
        }
    });
}

// With 200000 terms, a flat chain must parse, because repeated binary operators do not count as
// nesting.
TEST(Parser, LongChainsAreNotNesting) {
    std::string sum = "x0", product = "x0";
    for (int i = 1; i < 200000; ++i) {
        sum += " + x" + std::to_string(i % 1000);
        product += "*y" + std::to_string(i % 7);
    }
    Store s;
    EXPECT_TRUE(parse(s.atoms, sum));
    EXPECT_TRUE(parse(s.atoms, product));
}

// Every atom that can be built prints to a text that reads back.
TEST(Parser, DeepestBuildableAtomsReadBack) {
    Store s;
    auto& A = s.atoms;
    Atom x = A.var("x");
    // Grows each tower by one step until the next step would be too deep.
    auto tower = [&](auto step) {
        Atom t = x;
        for (;;) {
            try {
                t = step(t);
            } catch (const DepthError&) {
                return t;
            }
        }
    };
    Atom towers[] = {
        tower([&](Atom t) { return A.pow(x, t); }),  // x^(x^(...)): two parser levels per node
        tower([&](Atom t) { return A.pow(t, A.num(-1)); }),
        tower([&](Atom t) { return A.fun("f", {t, x}); }),
        tower([&](Atom t) { return A.mul({A.num(2), A.add({x, t})}); }),
        tower([&](Atom t) { return A.add({A.mul({t, x}), x}); }),
    };
    on_stack(zelk_test::kSmallStack, [&] {
        for (Atom t : towers) {
            // Each tower must reach to within one level of kMaxDepth, so the round trip is tested
            // at the builder's limit.
            EXPECT_GE(t.depth(), kMaxDepth - 1);
            auto r = parse(A, to_string(t));
            ASSERT_TRUE(r) << to_string(t).substr(0, 40) << ": " << r.error().message();
            EXPECT_TRUE(r.value().same(t));
        }
    });
}

// Texts at the nesting limit read, normalise, print and read back on a small
// stack; one level more is refused cleanly.
TEST(Parser, MaximalNestingFitsInASmallStack) {
    auto repeat = [](std::string_view piece, std::size_t n) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += piece;
        return t;
    };
    // Each text is one step past the limit. A parenthesis pair costs half a level here, so
    // 2*kMaxDepth - 1 pairs are accepted and 2*kMaxDepth + 1 are refused.
    const std::string beyond[] = {
        std::string(kMaxDepth, '-') + "x",
        repeat("sin(", kMaxDepth) + "x" + std::string(kMaxDepth, ')'),
        std::string(2 * kMaxDepth + 1, '(') + "x" + std::string(2 * kMaxDepth + 1, ')'),
        repeat("x^", kMaxDepth) + "x",
    };
    // Each text sits right at the limit. Forms like x^(1 + ...) and 2*(x + ...) use two levels per
    // repeat, hence kMaxDepth / 2 repeats.
    std::string texts[] = {
        std::string(kMaxDepth - 1, '-') + "x",
        repeat("sin(", kMaxDepth - 1) + "x" + std::string(kMaxDepth - 1, ')'),
        repeat("-(", kMaxDepth - 1) + "x" + std::string(kMaxDepth - 1, ')'),
        std::string(2 * kMaxDepth - 1, '(') + "x" + std::string(2 * kMaxDepth - 1, ')'),
        [] { std::string t; for (std::uint32_t i = 1; i < kMaxDepth; ++i) t += "f(x, "; return t + "x" + std::string(kMaxDepth - 1, ')'); }(),
        [] { std::string t; for (std::uint32_t i = 1; i < kMaxDepth / 2; ++i) t += "x^(1 + "; return t + "x" + std::string(kMaxDepth / 2 - 1, ')'); }(),
        [] { std::string t; for (std::uint32_t i = 1; i < kMaxDepth; ++i) t += "x^"; return t + "x"; }(),
        [] { std::string t; for (std::uint32_t i = 1; i < kMaxDepth / 2; ++i) t += "2*(x + "; return t + "x" + std::string(kMaxDepth / 2 - 1, ')'); }(),
    };
    on_stack(zelk_test::kSmallStack, [&] {
        for (const std::string& text : beyond) {
            Store s;
            auto r = parse(s.atoms, text);
            ASSERT_FALSE(r) << text.substr(0, 20);
            EXPECT_EQ(r.error().message(), "expression nested too deeply");
        }
        for (const std::string& text : texts) {
            Store s, t;
            auto r = parse(s.atoms, text);
            ASSERT_TRUE(r) << r.error().message();
            Atom n = normalize::normalize(s.atoms, *r);
            std::string printed = to_string(n);
            auto back = parse(t.atoms, printed);
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(normalize::normalize(t.atoms, *back), n);
            // compare must report equality exactly when the atoms are equal.
            EXPECT_EQ(compare(*back, *r) == 0, *back == *r);
        }
    });
}

}  // namespace
