#include "rewrite/matcher.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "store.hpp"

namespace {

using zelk_atom::Symbol;
using zelk_rewrite::matcher::Bindings;
using zelk_rewrite::matcher::match_pattern_with_budget;
using zelk_rewrite::matcher::MatchOutcome;
using zelk_rewrite::matcher::MatchValue;
using zelk_rewrite::pattern::Pattern;

// "x=a" for a single, "x=(a, b)" for a sequence.
std::string show(const Bindings& b, const char* name) {
    const MatchValue* v = b.get(Symbol::intern(name));
    if (v == nullptr) return "unbound";
    if (v->is_single()) return std::string(name) + "=" + v->atom().to_string();
    std::string out = std::string(name) + "=(";
    for (std::size_t i = 0; i < v->atoms().size(); ++i) out += (i ? ", " : "") + v->atoms()[i].to_string();
    return out + ")";
}

struct Case {
    const char* pattern;
    const char* subject;  // normalised before matching
    const char* bindings;  // wildcard names "x y"; nullptr: no match
    const char* expected;  // their values, joined by "; "
};

TEST(Matcher, Table) {
    const Case cases[] = {
        {"f()", "f()", "", ""},
        {"f()", "f(x)", nullptr, nullptr},
        {"f(x_)", "g(a)", nullptr, nullptr},
        {"f(x_)", "f(a, b)", nullptr, nullptr},
        {"f(x__, y__)", "f(a, b, c)", "x y", "x=(a); y=(b, c)"},
        {"f(x___)", "f()", "x", "x=()"},
        {"f(x__)", "f()", nullptr, nullptr},
        {"f(x___, a)", "f(a)", "x", "x=()"},
        {"x__", "a + b", "x", "x=(a, b)"},
        {"x__", "5", nullptr, nullptr},
        {"x___", "g()", "x", "x=()"},
        {"x_ * y_", "a*b*c", nullptr, nullptr},
        {"x_ * y__", "c*b*a", "x y", "x=a; y=(b, c)"},
        {"x__ + y_", "a + b + c", "x y", "x=(a, b); y=c"},
        {"x___ + y_", "a + b", "x y", "x=(a); y=b"},
        {"x_ + x_", "a + a", "x", "x=a"},
        {"x_ + x_", "a + b", nullptr, nullptr},
        {"x_ + x__", "a + b", nullptr, nullptr},
        // the repeated name takes two equal terms wherever they stand
        {"x_ + y_ + x_", "b + a + b", "x y", "x=b; y=a"},
        {"x_ + y_ + x_", "a + b + c", nullptr, nullptr},
        {"x_ * x_ * x_", "a*a*b", nullptr, nullptr},
        {"_ + _", "a + a", "", ""},
        {"_ + _", "a + b", nullptr, nullptr},
        {"(x_)^(x_)", "a^a", "x", "x=a"},
        {"(x_)^(x_)", "a^b", nullptr, nullptr},
        {"f(x_, x_)", "f(a, a)", "x", "x=a"},
        {"sin(x_) + cos(x_)", "cos(t) + sin(t)", "x", "x=t"},
        {"sin(x_) + cos(x_)", "cos(u) + sin(t)", nullptr, nullptr},
        {"x_ * (y_ + z_)", "a*(b + c)", "x y z", "x=a; y=b; z=c"},
        // Integral keeps its argument order: the sequence is bound in atom order
        {"x__ * Integral(x__)", "b*a*Integral(a, b)", "x", "x=(a, b)"},
        {"x__ * Integral(x__)", "a*b*Integral(b, a)", nullptr, nullptr},
        {"x_ + 0", "x", nullptr, nullptr},
        {"x", "x", "", ""},
        {"x", "y", nullptr, nullptr},
        {"2*x_", "2*(y^2)", "x", "x=y^2"},
    };
    zelk_test::Store s;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.subject);
        Pattern p = Pattern::from_atom(s.raw(c.pattern));
        auto m = match_pattern_with_budget(p, s.norm(c.subject));
        if (c.bindings == nullptr) {
            EXPECT_EQ(m.outcome, MatchOutcome::NoMatch);
            continue;
        }
        ASSERT_EQ(m.outcome, MatchOutcome::Matched);
        std::string got;
        std::string names = c.bindings;
        for (std::size_t at = 0; at < names.size();) {
            std::size_t end = names.find(' ', at);
            if (end == std::string::npos) end = names.size();
            got += (got.empty() ? "" : "; ") + show(m.bindings, names.substr(at, end - at).c_str());
            at = end + 1;
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Matcher, PatternsMatchAtomsOfOtherStores) {
    zelk_test::Store a, b;
    Pattern p = Pattern::from_atom(a.raw("f(3, x_) + g(y)"));
    auto m = match_pattern_with_budget(p, b.norm("g(y) + f(z, 3)"));
    ASSERT_TRUE(m);
    EXPECT_EQ(show(m.bindings, "x"), "x=z");
}

// With unit coefficients a product of a Single wildcard and one other
// element also matches that element alone, the wildcard bound to 1; without
// them, and for other shapes, only products match.
TEST(Matcher, UnitCoefficients) {
    zelk_test::Store s;
    const zelk_atom::Atom one = s.raw("1");
    struct UnitCase {
        const char* pattern;
        const char* subject;
        const char* b;  // b's value; nullptr: no match
    };
    const UnitCase cases[] = {
        {"exp(x)*sin(b_*x)", "exp(x)*sin(x)", "b=1"},
        {"exp(x)*sin(b_*x)", "exp(x)*sin(3*x)", "b=3"},
        {"exp(b_*x)*sin(b_*x)", "exp(x)*sin(x)", "b=1"},
        {"exp(b_*x)*sin(b_*x)", "exp(x)*sin(2*x)", nullptr},  // b bound to 1 first
        {"(a_ + b_*x^2)^-1", "(x^2 + 4)^-1", "b=1"},
        {"sin(b_*x)", "sin(y)", nullptr},
        {"sin(b_*c_)", "sin(y)", nullptr},  // two wildcards: no unit
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.subject);
        Pattern p = Pattern::from_atom(s.raw(c.pattern));
        const zelk_atom::Atom subject = s.norm(c.subject);
        const bool product_only = match_pattern_with_budget(p, subject).outcome == MatchOutcome::Matched;
        p.allow_unit_coefficients(one);
        auto m = match_pattern_with_budget(p, subject);
        if (c.b == nullptr) {
            EXPECT_FALSE(m);
            continue;
        }
        ASSERT_TRUE(m);
        EXPECT_EQ(show(m.bindings, "b"), c.b);
        EXPECT_EQ(product_only, std::string(c.b) != "b=1");
    }
}

TEST(Matcher, BindingsRefuseConflicts) {
    zelk_test::Store s;
    Symbol x = Symbol::intern("x");
    Bindings b;
    zelk_atom::Atom a = s.raw("a"), c = s.raw("c");
    EXPECT_EQ(b.insert_single(x, a), MatchOutcome::Matched);
    EXPECT_EQ(b.insert_single(x, a), MatchOutcome::Matched);
    EXPECT_EQ(b.insert_single(x, c), MatchOutcome::NoMatch);
    EXPECT_EQ(b.insert_sequence(x, std::span<const zelk_atom::Atom>(&a, 1)), MatchOutcome::NoMatch);
    b.remove(x);
    EXPECT_EQ(b.get(x), nullptr);
    EXPECT_EQ(b.insert_sequence(x, std::span<const zelk_atom::Atom>(&a, 1)), MatchOutcome::Matched);
    EXPECT_EQ(b.insert_sequence(x, std::span<const zelk_atom::Atom>(&a, 1)), MatchOutcome::Matched);
    EXPECT_EQ(b.insert_sequence(x, {}), MatchOutcome::NoMatch);
    EXPECT_EQ(b.insert_single(x, a), MatchOutcome::NoMatch);
}

// f(x__, y__, c) against f(b, ..., b, c, b) with n copies of b never matches:
// it counts (N - 1)(N + 2)/2 + n steps, N = n + 2. Up to 9999 of them the
// search finishes (NoMatch); from 10000 on the budget ends it (Exhausted).
TEST(Matcher, StepBudgetIsExact) {
    auto subject = [](int n) {
        std::string t = "f(";
        for (int i = 0; i < n; ++i) t += "b, ";
        return t + "c, b)";
    };
    auto steps = [](int n) { return (n + 1) * (n + 4) / 2 + n; };
    ASSERT_EQ(steps(137), 9866);
    ASSERT_EQ(steps(138), 10007);
    zelk_test::Store s;
    Pattern p = Pattern::from_atom(s.raw("f(x__, y__, c)"));
    EXPECT_EQ(match_pattern_with_budget(p, s.raw(subject(137))).outcome, MatchOutcome::NoMatch);
    EXPECT_EQ(match_pattern_with_budget(p, s.raw(subject(138))).outcome, MatchOutcome::Exhausted);
}

// f(x__, y__, c, y__) against f(b, ..., b, e, c, e) (n copies of b) matches
// only with x taking every b, after sum_{L<n} (n + 5 - L) + 4 counted steps:
// 9859 for n = 136 (found), exactly 10000 for n = 137 (refused).
TEST(Matcher, MatchNeedingTheTenThousandthStepFails) {
    auto subject = [](int n) {
        std::string t = "f(";
        for (int i = 0; i < n; ++i) t += "b, ";
        return t + "e, c, e)";
    };
    zelk_test::Store s;
    Pattern p = Pattern::from_atom(s.raw("f(x__, y__, c, y__)"));
    auto found = match_pattern_with_budget(p, s.raw(subject(136)));
    ASSERT_EQ(found.outcome, MatchOutcome::Matched);
    EXPECT_EQ(show(found.bindings, "y"), "y=(e)");
    EXPECT_EQ(match_pattern_with_budget(p, s.raw(subject(137))).outcome, MatchOutcome::Exhausted);
}

// A sequence bound before its second use is looked up among the free atoms,
// not found by trying their subsets (2^40 failed insertions here).
TEST(Matcher, BoundSequenceIsNotSearchedSubsetBySubset) {
    zelk_test::Store s;
    std::string absent = "g(a1, a2)", present = "g(a1, a2)*a1*a2";
    for (int i = 3; i <= 42; ++i) absent += "*a" + std::to_string(i);
    Pattern p = Pattern::from_atom(s.raw("g(x__) * x__"));
    EXPECT_EQ(match_pattern_with_budget(p, s.norm(absent)).outcome, MatchOutcome::NoMatch);
    auto m = match_pattern_with_budget(p, s.norm(present));
    ASSERT_TRUE(m);
    EXPECT_EQ(show(m.bindings, "x"), "x=(a1, a2)");
}

// Ctrl-C in the middle of a search leaves through every pending step (their
// frames freed), and the next match starts clean.
TEST(Matcher, AnInterruptedSearchUnwindsCleanly) {
    zelk_test::Store s;
    std::string text = "a";
    for (int i = 1; i < 200; ++i) text += " + a";
    Pattern p = Pattern::from_atom(s.raw("x__ + x__"));
    zelk_atom::Atom many = s.norm(text);
    {
        zelk_core::interrupt::Scope stop([] { return true; });
        EXPECT_THROW(match_pattern_with_budget(p, many), zelk_core::interrupt::Interrupted);
    }
    auto m = match_pattern_with_budget(p, s.norm("a + a + b + b"));
    ASSERT_TRUE(m);
    EXPECT_EQ(show(m.bindings, "x"), "x=(a, b)");
}

}  // namespace
