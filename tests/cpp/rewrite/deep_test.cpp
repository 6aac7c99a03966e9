// Patterns, matching and rewriting on inputs at the nesting limit, on a small
// stack: patterns read from deep atoms are as deep as they are.
#include <string>

#include <gtest/gtest.h>

#include "deep_inputs.hpp"
#include "rewrite/matcher.hpp"
#include "rewrite/pattern.hpp"
#include "rewrite/rules.hpp"
#include "rewrite/simplify.hpp"

namespace {

using zelk_atom::Atom;
using zelk_rewrite::matcher::match_pattern_with_budget;
using zelk_rewrite::pattern::Pattern;
using zelk_rewrite::rules::Rule;

// The text with its variable x turned into the wildcard w_.
std::string with_wildcard(const std::string& text) {
    std::string out;
    for (char c : text) out += c == 'x' ? std::string("w_") : std::string(1, c);
    return out;
}

TEST(Deep, PatternsMatchAndRewriteOnASmallStack) {
    for (const std::string& text : zelk_test::deepest_texts()) {
        SCOPED_TRACE(text.substr(0, 24));
        zelk_test::on_stack(zelk_test::kSmallStack, [&] {
            zelk_test::Store s;
            Atom a = s.raw(text);
            ASSERT_GE(a.depth(), 990u);
            auto rules = zelk_rewrite::rules::default_rules(s.atoms);
            (void)zelk_rewrite::simplify::simplify(s.atoms, a, rules, 20);
            (void)zelk_rewrite::simplify::simplify(s.atoms, s.norm(a), rules, 20);
            // read, copied, compared and freed without recursion
            Pattern p = Pattern::from_atom(s.raw(with_wildcard(text)));
            Pattern copy = p;
            EXPECT_TRUE(copy == p);
            EXPECT_FALSE(copy == Pattern::from_atom(a));
            auto m = match_pattern_with_budget(p, a);
            if (text[0] == '-') {
                // nested products are spliced into one pattern list of 1000
                // elements, which a product of two factors does not match
                EXPECT_EQ(p.items().size(), 1000u);
                EXPECT_FALSE(m);
                return;
            }
            // the deep pattern matches its atom, binding w at the bottom
            ASSERT_TRUE(m);
            EXPECT_EQ(m.bindings.get(zelk_atom::Symbol::intern("w"))->atom().to_string(), "x");
            EXPECT_TRUE(match_pattern_with_budget(Pattern::from_atom(a), a));
            // and a deep template rebuilds it
            Rule identity = Rule::from_template(std::move(p), std::move(copy));
            EXPECT_EQ(identity.apply(s.atoms, a), s.norm(a));
        });
    }
}

}  // namespace
