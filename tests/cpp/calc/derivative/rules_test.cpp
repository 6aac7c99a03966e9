#include "calc/derivative/rules.hpp"

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "rewrite/simplify.hpp"

namespace {

TEST(CalculusRules, SpecialPoints) {
    const std::pair<const char*, const char*> cases[] = {
        {"exp(0)", "1"},   {"cos(0)", "1"},   {"1^t", "1"},      {"(-1)*(-1)", "1"},
        {"log(1)", "0"},   {"sin(0)", "0"},   {"tan(0)", "0"},   {"exp(1)", "exp(1)"},
        {"sec(0)", "sec(0)"}, {"sin(0) + cos(0)", "1"}, {"x + 0", "x"},
        // children first: the rebuilt parents meet the rules already rewritten
        {"exp(sin(0))*cos(tan(0))", "1"},
    };
    zelk_test::Store s;
    auto rules = zelk_calc::rules::calculus_rules(s.atoms);
    ASSERT_EQ(rules.size(), 16u);
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(zelk_rewrite::simplify::simplify(s.atoms, s.raw(text), rules, 20).to_string(), expected);
    }
}

// Built once per store and kept with it: a second call hands back the same
// table, and another store gets its own, whose atoms are its own.
TEST(CalculusRules, OncePerStore) {
    zelk_test::Store s, t;
    const auto first = zelk_calc::rules::calculus_rules(s.atoms);
    EXPECT_EQ(zelk_calc::rules::calculus_rules(s.atoms).data(), first.data());
    const auto other = zelk_calc::rules::calculus_rules(t.atoms);
    EXPECT_NE(other.data(), first.data());
    EXPECT_EQ(zelk_rewrite::simplify::simplify(t.atoms, t.raw("exp(0)*x"), other, 20).to_string(), "x");
}

}  // namespace
