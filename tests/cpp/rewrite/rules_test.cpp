#include "rewrite/rules.hpp"

#include <algorithm>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "rewrite/matcher.hpp"
#include "rewrite/simplify.hpp"
#include "store.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_rewrite::matcher::Bindings;
using zelk_rewrite::pattern::Pattern;
using zelk_rewrite::rules::HeadKey;
using zelk_rewrite::rules::Rule;
using zelk_rewrite::rules::RuleTable;
using zelk_rewrite::simplify::simplify;

std::string print(Atom a) { return a.to_string(); }

Rule template_rule(zelk_test::Store& s, const char* lhs, const char* rhs) {
    return Rule::from_template(Pattern::from_atom(s.raw(lhs)), Pattern::from_atom(s.raw(rhs)));
}

TEST(Rule, TemplateResultsAreNormalised) {
    zelk_test::Store s;
    Rule r = template_rule(s, "f(x_, y_)", "y_ + x_ + 0");
    auto out = r.apply(s.atoms, s.norm("f(b, a)"));
    ASSERT_TRUE(out);
    EXPECT_EQ(print(*out), "a + b");
    EXPECT_FALSE(r.apply(s.atoms, s.norm("g(b, a)")));
}

TEST(Rule, TemplatesSpliceSequencesAndRefuseWhatTheyCannotBuild) {
    struct Case {
        const char* lhs;
        const char* rhs;
        const char* subject;
        const char* expected;  // nullptr: no rewrite
    };
    const Case cases[] = {
        {"f(x___)", "g(x___)", "f()", "g()"},
        {"f(x__)", "g(1, x__, 2)", "f(a, b)", "g(1, 2, a, b)"},
        {"f(x__)", "x__ + 1", "f(a, b)", "1 + a + b"},
        {"f(x_)", "g(y_)", "f(a)", nullptr},       // y never bound
        {"f(x_)", "g(x__)", "f(a)", nullptr},      // a single where a sequence must go
        {"f(x__)", "x__", "f(a)", nullptr},        // a lone sequence wildcard
        {"f(x__)", "g(x_)", "f(a)", nullptr},      // a sequence where a single must go
        {"f(x_)", "x_^(y_)", "f(a)", nullptr},
    };
    zelk_test::Store s;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lhs) + " -> " + c.rhs);
        auto out = template_rule(s, c.lhs, c.rhs).apply(s.atoms, s.norm(c.subject));
        if (c.expected == nullptr) {
            EXPECT_FALSE(out);
        } else {
            ASSERT_TRUE(out);
            EXPECT_EQ(print(*out), c.expected);
        }
    }
}

// Argument lists alone, with the bindings of f(x_, y__) against f(a, b, c):
// the list agrees with the arguments of the whole template instantiated, and
// fails as the whole does.
TEST(Rule, ArgumentListsAgreeWithTheWholeTemplate) {
    zelk_test::Store s;
    const auto m = zelk_rewrite::matcher::match_pattern_with_budget(Pattern::from_atom(s.raw("f(x_, y__)")),
                                                                     s.norm("f(a, b, c)"));
    ASSERT_TRUE(m);
    const struct {
        const char* tmpl;
        const char* expected;  // the call's arguments; nullptr: nothing
    } cases[] = {
        {"g(1, y__, x_)", "g(1, b, c, a)"},
        {"g(y__, y__)", "g(b, c, b, c)"},
        {"g()", "g()"},
        {"g(x_ + 1, y__)", "g(a + 1, b, c)"},
        {"g(z_)", nullptr},  // unbound
        {"g(x__)", nullptr},  // a single where a sequence must go
        {"g(y_)", nullptr},   // a sequence where a single must go
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpl);
        const Pattern tmpl = Pattern::from_atom(s.raw(c.tmpl));
        const auto args = zelk_rewrite::rules::instantiate_args(s.atoms, tmpl.items(), m.bindings);
        const auto whole = zelk_rewrite::rules::instantiate(s.atoms, tmpl, m.bindings);
        ASSERT_EQ(args.has_value(), whole.has_value());
        if (c.expected == nullptr) {
            EXPECT_FALSE(args);
            continue;
        }
        ASSERT_TRUE(args);
        EXPECT_EQ(print(*whole), c.expected);
        const std::span<const Atom> built = whole->args();
        EXPECT_TRUE(std::equal(args->begin(), args->end(), built.begin(), built.end()));
    }
}

TEST(Rule, ConditionsAndBuilders) {
    zelk_test::Store s;
    const Symbol x = Symbol::intern("x");
    auto is_number = [x](const Bindings& b) { return b.get(x)->atom().is_num(); };
    Rule r = Rule::from_template(Pattern::from_atom(s.raw("f(x_)")), Pattern::from_atom(s.raw("x_")), is_number);
    EXPECT_EQ(print(*r.apply(s.atoms, s.norm("f(3)"))), "3");
    EXPECT_FALSE(r.apply(s.atoms, s.norm("f(y)")));

    // A builder's result is returned as built (raw), and it may decline.
    Rule twice = Rule::from_builder(Pattern::from_atom(s.raw("g(x_)")),
                                    [x](const Bindings& b, zelk_atom::AtomArena& a) -> std::optional<Atom> {
                                        Atom v = b.get(x)->atom();
                                        if (v.is_num()) return std::nullopt;
                                        return a.add({v, v});
                                    });
    EXPECT_EQ(print(*twice.apply(s.atoms, s.norm("g(y)"))), "y + y");
    EXPECT_FALSE(twice.apply(s.atoms, s.norm("g(1)")));
}

TEST(RuleTable, FilesRulesByHeadAndLooksUpOwnKeyThenAny) {
    zelk_test::Store s;
    std::vector<Rule> rules;
    rules.push_back(template_rule(s, "sin(x_)", "first"));
    rules.push_back(template_rule(s, "x_ + 0", "add"));
    rules.push_back(template_rule(s, "x_", "any"));
    rules.push_back(template_rule(s, "sin(0)", "second"));
    RuleTable t = RuleTable::from_rules(std::move(rules));
    EXPECT_EQ(t.key_count(), 3u);
    auto sin_rules = t.rules(HeadKey::fun(Symbol::intern("sin")));
    ASSERT_EQ(sin_rules.size(), 2u);
    EXPECT_EQ(sin_rules[0].pattern().items()[0].kind(), Pattern::Kind::Wildcard);
    EXPECT_EQ(t.rules(HeadKey::add()).size(), 1u);
    EXPECT_EQ(t.rules(HeadKey::any()).size(), 1u);
    EXPECT_TRUE(t.rules(HeadKey::pow()).empty());

    EXPECT_EQ(print(*t.apply(s.atoms, s.norm("sin(0)"))), "first");
    EXPECT_EQ(print(*t.apply(s.atoms, s.norm("cos(0)"))), "any");  // no cos key: Any
    EXPECT_EQ(print(*t.apply(s.atoms, s.raw("y + 0"))), "add");
    EXPECT_EQ(print(*t.apply(s.atoms, s.norm("y + z"))), "any");
    EXPECT_EQ(print(*t.apply(s.atoms, s.norm("y"))), "any");
}

TEST(DefaultRules, BuildersNeedASingleBindingOfX) {
    zelk_test::Store s;
    Bindings none;
    Bindings sequence;
    zelk_atom::Atom a = s.raw("a");
    sequence.insert_sequence(Symbol::intern("x"), std::span<const Atom>(&a, 1));
    for (const Bindings* b : {&none, &sequence}) {
        try {
            zelk_rewrite::rules::add_same(*b, s.atoms);
            ADD_FAILURE() << "no panic";
        } catch (const zelk_core::Panic& e) {
            EXPECT_STREQ(e.what(), "expected single binding for 'x'");
        }
    }
    // pow_zero reads nothing
    EXPECT_EQ(print(*zelk_rewrite::rules::pow_zero(none, s.atoms)), "1");
}

struct SimplifyCase {
    const char* raw;
    const char* expected;  // printed, not normalised
};

TEST(Simplify, DefaultRules) {
    const SimplifyCase cases[] = {
        {"x + 0", "x"},
        {"0 + x", "x"},
        {"0*y", "0"},
        {"y*0", "0"},
        {"y*1", "y"},
        {"1*y", "y"},
        {"z^1", "z"},
        {"w^0", "1"},
        {"0^0", "1"},
        {"a + a", "2*a"},
        {"a + b", "a + b"},
        // children first: the sum becomes y before the rebuilt y^1 is tried
        {"(y + 0)^1", "y"},
        // a rule's result is rewritten in the next pass: 1 + 1 -> 2*1 -> 2
        {"1 + 1", "2"},
        // raw nesting: the inner x + 0 is a two-term sum of its own
        {"x + 0 + y", "x + y"},
        {"f(x*1, 0 + y)", "f(x, y)"},
    };
    zelk_test::Store s;
    auto rules = zelk_rewrite::rules::default_rules(s.atoms);
    ASSERT_EQ(rules.size(), 9u);
    for (const SimplifyCase& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(print(simplify(s.atoms, s.raw(c.raw), rules, 20)), c.expected);
    }
    // A flat sum of three terms is left alone: the unit rules need two terms.
    Atom flat = s.atoms.add({s.raw("x"), s.raw("0"), s.raw("y")});
    EXPECT_TRUE(simplify(s.atoms, flat, rules, 20).same(flat));
    // Nothing to do: the identical atom comes back.
    Atom plain = s.norm("sin(x) + x*y");
    EXPECT_TRUE(simplify(s.atoms, plain, rules, 20).same(plain));
}

TEST(Simplify, DefaultRulePatternsAreTheirTexts) {
    zelk_test::Store s;
    const auto rules = zelk_rewrite::rules::default_rules(s.atoms);
    const char* texts[] = {"x_ + 0", "0 + x_", "x_ * 0", "0 * x_", "x_ * 1", "1 * x_", "x_ + x_", "x_ ^ 0", "x_ ^ 1"};
    ASSERT_EQ(rules.size(), std::size(texts));
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_TRUE(rules[i].pattern() == Pattern::from_atom(s.raw(texts[i])));
    }
}

TEST(Simplify, PassLimit) {
    zelk_test::Store s;
    auto rules = zelk_rewrite::rules::default_rules(s.atoms);
    EXPECT_EQ(print(simplify(s.atoms, s.raw("1 + 1"), rules, 2)), "2");
    // Below two passes (no caller asks for it) exactly one pass is made.
    EXPECT_EQ(print(simplify(s.atoms, s.raw("1 + 1"), rules, 1)), "2*1");
}

TEST(Simplify, LongRawChains) {
    // A parsed sum of many terms nests to the left once per term.
    zelk_test::Store s;
    std::string text = "0";
    for (int i = 0; i < 100000; ++i) text += " + x" + std::to_string(i % 7);
    auto rules = zelk_rewrite::rules::default_rules(s.atoms);
    Atom out = simplify(s.atoms, s.raw(text), rules, 20);
    EXPECT_EQ(s.norm(out).args().size(), 100000u);
}

}  // namespace
